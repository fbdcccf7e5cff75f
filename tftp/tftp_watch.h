// What the listener's wait and the transfer ask of whoever follows them, and tell them: a narrow
// view of the program's front end, so that the firmware server shows nothing itself.
#pragma once

#include <cstdint>

#include "platform/net.h"

// How far a transfer has come.
struct TransferCount {
    std::uint32_t bytes;       // data bytes acknowledged
    std::uint32_t totalBytes;  // the image's size
    // The block whose acknowledgement is awaited: 0 while the option acknowledgement is
    // outstanding, then 1 to finalBlock, and finalBlock + 1 once every block is in.
    std::uint32_t nextBlock;
    std::uint32_t finalBlock;  // the number of the last block, shorter than 512 bytes
};

class TftpWatch {
  public:
    virtual ~TftpWatch() = default;
    // Asked on every turn of the wait and of the transfer that brought nothing to act on; true
    // when the run is to stop: the wait or the transfer then ends with User Abort.
    virtual bool Cancelled() = 0;
    // The wait's sleep between datagrams: until one is waiting on `socket` or the watcher needs
    // the thread back. True when a datagram may be waiting.
    virtual bool AwaitDatagram(platform::Socket socket) = 0;
    // The transfer begins (count.nextBlock 0), and each acknowledgement that moves it on.
    virtual void Transferred(const TransferCount& count) = 0;
};
