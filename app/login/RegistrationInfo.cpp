/*
 * Splits a registration text at its commas and judges its method list, where the two checks are
 * not opposites: both answer false for an empty list, which keeps a silent registrar distinct from
 * a refusing one.
 */
#include "app/login/RegistrationInfo.h"

#include "base/Fields.h"
#include "base/SysUtils.h"

namespace app {

namespace {

// The text after "$register:" when InfoText starts with it (ignoring case); empty otherwise.
std::string AfterRegisterPrefix(const std::string& InfoText) {
  static const std::string kPrefix = "$register:";
  if (InfoText.size() < kPrefix.size() || !base::SameText(InfoText.substr(0, kPrefix.size()), kPrefix)) return {};
  return InfoText.substr(kPrefix.size());
}

}  // namespace

TRegistrationInfo ParseRegistrationInfo(const std::string& InfoText) {
  const std::string rest = AfterRegisterPrefix(InfoText);
  TRegistrationInfo info;
  info.Id = base::GetField(',', rest, 0);
  info.Code = base::GetField(',', rest, 1);
  info.Lifetime = base::GetField(',', rest, 2);
  info.Methods = base::GetField(',', rest, 3);
  if (info.Methods == ";") info.Methods.clear();
  return info;
}

bool MethodsAllowMessages(const std::string& Methods) {
  if (Methods.empty()) return false;
  // There is one more field than separators: "INVITE; message" has one ";" and so two fields, the
  // second matching once it is trimmed.
  const int n = base::CountChar(';', Methods) + 1;
  for (int i = 0; i < n; ++i)
    if (base::SameText(base::Trim(base::GetField(';', Methods, i)), "MESSAGE")) return true;
  return false;
}

bool MethodsRefuseMessages(const std::string& Methods) {
  const int n = base::CountChar(';', Methods) + 1;
  bool named = false;
  for (int i = 0; i < n; ++i) {
    const std::string method = base::Trim(base::GetField(';', Methods, i));
    if (base::SameText(method, "MESSAGE")) return false;
    // Blank fields name nothing, so a lone ";" or an empty text leaves this false.
    named = named || !method.empty();
  }
  return named;
}

}  // namespace app
