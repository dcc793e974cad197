#pragma once
// The exception family of the runtime: every error carries the name of its class and a message, and log
// lines print both.
#include <exception>
#include <string>

namespace base {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  // The name of the most derived class, as written in the source ("EConvertError").
  virtual const char* ClassName() const noexcept { return "Exception"; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Declares an exception class `Name` derived from `Parent` (which may be qualified, as base::Exception)
// whose ClassName() is "Name".
#define BASE_EXCEPTION_CLASS(Name, Parent)                                        \
  class Name : public Parent {                                                    \
   public:                                                                        \
    explicit Name(std::string message) : Parent(std::move(message)) {}           \
    const char* ClassName() const noexcept override { return #Name; }             \
  }

BASE_EXCEPTION_CLASS(EConvertError, Exception);      // a text that is not a valid number, hex pair, date ...
BASE_EXCEPTION_CLASS(EStringListError, Exception);   // bad index, duplicate or change of a sorted list
BASE_EXCEPTION_CLASS(EStreamError, Exception);
BASE_EXCEPTION_CLASS(EReadError, EStreamError);      // "Stream read error"
BASE_EXCEPTION_CLASS(EWriteError, EStreamError);     // "Stream write error"
BASE_EXCEPTION_CLASS(EFOpenError, EStreamError);     // a file that cannot be opened
BASE_EXCEPTION_CLASS(EFCreateError, EStreamError);   // a file that cannot be created

// The class name of any exception: ClassName() for ours, the demangled C++ type name for others.
std::string ExceptionClassName(const std::exception& e);
// The message of any exception (what()).
std::string ExceptionMessage(const std::exception& e);
// The message of a caught exception: what() for a std::exception, "unknown error" for anything else.
std::string ExceptionMessage(const std::exception_ptr& error);
// The same for the exception being handled (inside a catch block).
std::string CurrentExceptionMessage();
// The class name of the exception being handled (inside a catch block); empty when it is not a std::exception.
std::string CurrentExceptionClassName();

}  // namespace base
