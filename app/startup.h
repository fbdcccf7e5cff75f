// Start-up: socket layer, local addresses, digest state, random seed, controls, images.
#pragma once

#include "app/front_end.h"

// Ends the process, the failure told to `front`, when the socket layer cannot be started.
void StartUp(UpgradeFrontEnd& front);
