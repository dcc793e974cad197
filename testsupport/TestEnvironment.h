#pragma once
// A temporary folder per test, with HOME, the XDG folders and the registry folder pointed into it.
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class TestEnvironment {
 public:
  TestEnvironment();
  ~TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;

  const std::string& root() const { return root_; }
  // root()/relative, created with its parents.
  std::string makeDir(const std::string& relative) const;
  // Writes `content` to root()/relative and returns the full path.
  std::string writeFile(const std::string& relative, const std::string& content) const;
  // Sets an environment variable for the lifetime of this object.
  void setEnv(const std::string& name, const std::string& value);
  // Removes an environment variable for the lifetime of this object.
  void unsetEnv(const std::string& name);

 private:
  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// Reads a whole file; empty when it does not exist.
std::string ReadFile(const std::string& path);

}  // namespace testsupport
