#pragma once
// Texts between this user's own processes over loopback UDP: the telephony provider link (requests to the main
// program, call events to the provider, and their replies).
//
// Both ends are ours, but any account on the machine can send to a loopback port, and bind a free one first. So
// each datagram carries a tag made with this user's key (platform/DataProtection.h: a file only this user can
// read). A datagram from another account cannot carry a valid tag and is dropped unanswered; the tag reveals
// nothing of the key. Other accounts cannot listen in on loopback traffic, so a tag cannot be replayed either.
// Before sending, a sender checks that no other account holds the destination port.
//
// Form: "QLS1 ", 64 lower-case hexadecimal digits of the tag, " ", the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace framework {

// Throws std::runtime_error when this user's key cannot be read or made.
std::string SealLocalDatagram(std::string_view text);
// The text of a datagram sealed by this user; nullopt for anything else (also when the key cannot be read).
std::optional<std::string> OpenLocalDatagram(std::string_view datagram);
// True when a UDP socket of another account is bound to Port on 127.0.0.1 or on every address, so that a datagram
// sent to 127.0.0.1:Port could reach that account.
bool LoopbackUdpPortHeldByAnotherUser(uint16_t port);
// True when a TCP listener of another account is bound to Port on a loopback address or on every address, so that
// a connection to 127.0.0.1:Port could reach that account.
bool LoopbackTcpListenerOfAnotherUser(uint16_t port);

}  // namespace framework
