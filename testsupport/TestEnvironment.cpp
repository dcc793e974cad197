/*
 * Gives a test its own folder tree and points the environment variables for home, settings and
 * runtime data into it. Changes go through setEnv and unsetEnv, which note the earlier value in
 * saved_, so the destructor can put the environment back before it deletes the tree.
 */
#include "testsupport/TestEnvironment.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/Process.h"

namespace testsupport {

TestEnvironment::TestEnvironment() {
  // mkdtemp writes the unique name over the X's in place, so tmpl holds the real path afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  // The folder itself comes into being with home/.config on the next line.
  setEnv("HOME", root_ + "/home");
  setEnv("XDG_CONFIG_HOME", makeDir("home/.config"));
  setEnv("XDG_DATA_HOME", makeDir("home/.local/share"));
  setEnv("XDG_DOCUMENTS_DIR", makeDir("home/Documents"));
  // A runtime folder as the system makes one: the user's own, closed to others.
  const std::string run = makeDir("run");
  std::filesystem::permissions(run, std::filesystem::perms::owner_all);
  setEnv("XDG_RUNTIME_DIR", run);
  setEnv("QUILLET_REGISTRY_DIR", makeDir("registry"));
}

TestEnvironment::~TestEnvironment() {
  for (auto& [name, value] : saved_) platform::SetEnvironmentValue(name, value);
  // With an error code remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string TestEnvironment::makeDir(const std::string& relative) const {
  // `relative` must not start with a slash: appending an absolute path would replace root_.
  std::filesystem::path p = std::filesystem::path(root_) / relative;
  std::filesystem::create_directories(p);
  return p.string();
}

std::string TestEnvironment::writeFile(const std::string& relative, const std::string& content) const {
  std::filesystem::path p = std::filesystem::path(root_) / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p.string();
}

void TestEnvironment::setEnv(const std::string& name, const std::string& value) {
  // Only the first change saves: after a second setEnv of HOME, saved_ still holds the value from
  // before the test, not the first temporary one.
  if (!saved_.count(name)) saved_[name] = platform::EnvironmentValue(name);
  platform::SetEnvironmentValue(name, value);
}

void TestEnvironment::unsetEnv(const std::string& name) {
  if (!saved_.count(name)) saved_[name] = platform::EnvironmentValue(name);
  platform::SetEnvironmentValue(name, std::nullopt);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
