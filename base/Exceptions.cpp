/*
 * Derives a class name and a message from an exception, given as a reference, as a stored pointer
 * or as the one being handled. The pointer forms rethrow and catch at once, because a
 * std::exception_ptr gives no direct access to its object.
 */
#include "base/Exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace base {

std::string ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  const char* mangled = typeid(e).name();
  int status = 0;
  // The demangler allocates its result with malloc, so it must be released with free.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                    std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

std::string ExceptionMessage(const std::exception& e) {
  const char* text = e.what();
  return text ? std::string(text) : std::string();
}

std::string ExceptionMessage(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";  // not one of ours nor a std::exception: nothing more to say about it
  }
}

std::string CurrentExceptionMessage() { return ExceptionMessage(std::current_exception()); }

std::string CurrentExceptionClassName() {
  const std::exception_ptr error = std::current_exception();
  // Outside a catch block there is no current exception, and a null pointer must not be rethrown.
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ExceptionClassName(e);
  } catch (...) {
    return {};
  }
}

}  // namespace base
