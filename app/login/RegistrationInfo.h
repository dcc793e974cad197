#pragma once
// The registration texts of the call-control events: "$register:" with the registration's id, status code, granted
// lifetime and the methods the registrar allows. Pure functions, tested on their own.
#include <string>

namespace app {

// "$register:" id, status code, granted lifetime, allowed methods (";"-separated; a lone ";" counts as empty).
struct TRegistrationInfo {
  std::string Id, Code, Lifetime, Methods;
};
TRegistrationInfo ParseRegistrationInfo(const std::string& InfoText);
// Methods holds the field "MESSAGE" (ignoring case).
bool MethodsAllowMessages(const std::string& Methods);
// Methods names at least one method and not "MESSAGE". A registrar that sends no Allow list tells nothing about
// MESSAGE; only a list without it says that the method is refused.
bool MethodsRefuseMessages(const std::string& Methods);

}  // namespace app
