/*
 * Gives a channel its random RTP starting values and fixed payload types, and closes its sockets
 * and recording when it goes.
 */
#include "voiceengine/Channel.h"

#include <unistd.h>

#include <random>

namespace ve {

Channel::Channel(int channelId) : id(channelId) {
  std::random_device rd;
  ssrc = rd();
  seq = static_cast<uint16_t>(rd());
  timestamp = rd();
  // Setting the low bit keeps the seed from being zero.
  noiseSeed = rd() | 1u;
  for (const auto& spec : CodecTable())
    if (spec.pt < 96) rxTypes[spec.pt] = &spec;
}

Channel::~Channel() {
  if (rtpFd >= 0) ::close(rtpFd);
  if (rtcpFd >= 0) ::close(rtcpFd);
  if (record) std::fclose(record);
}

}  // namespace ve
