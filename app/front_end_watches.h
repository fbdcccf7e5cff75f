// The front end as the web client and the firmware server see it: the narrow views they report
// through (web/request_watch.h, tftp/tftp_watch.h), each call handed on to the front end.
#pragma once

#include <optional>

#include "app/front_end.h"
#include "tftp/tftp_watch.h"
#include "web/request_watch.h"

// For one kind of request.
class RequestWatchOf final : public RequestWatch {
  public:
    RequestWatchOf(UpgradeFrontEnd& front, RequestKind request)
        : front_(front), request_(request) {}
    void AttemptBegins(bool retry) override { front_.Connecting(request_, retry); }
    bool Cancelled() override { return front_.Cancelled(); }
    std::uint32_t TurnMs() override { return front_.TurnMs(); }
    void AttemptEnds() override { front_.EndActivity(); }
    std::uint32_t ConnectLimitMs() override { return front_.ConnectLimitMs(); }
    std::optional<Credentials> AskPassword(bool refused) override {
        return front_.AskPassword(refused);
    }

  private:
    UpgradeFrontEnd& front_;
    RequestKind request_;
};

// For the wait and the transfer of one stage.
class TftpWatchOf final : public TftpWatch {
  public:
    TftpWatchOf(UpgradeFrontEnd& front, UpgradeStage stage) : front_(front), stage_(stage) {}
    bool Cancelled() override { return front_.Cancelled(); }
    bool AwaitDatagram(platform::Socket socket) override { return front_.AwaitDatagram(socket); }
    void Transferred(const TransferCount& count) override { front_.Transferring(stage_, count); }

  private:
    UpgradeFrontEnd& front_;
    UpgradeStage stage_;
};
