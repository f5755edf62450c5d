#pragma once
// The capture service's packet type.
#include "platform/audio_buffer_packet.h"
