// The provider installer run as a process from a program folder, against a temporary settings store and provider
// folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/tapi/ProviderList.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

const fs::path kBin = QUILLET_BIN_DIR;

// One installation as delivered: the installer and the provider in a program folder, an empty settings store.
struct Delivery {
  Delivery() {
    env.setEnv("LD_LIBRARY_PATH", kBin.string());  // the installer's own libraries stay in the build folder
    program = env.makeDir("program");
    fs::copy_file(kBin / "TspRegister", fs::path(program) / "TspRegister");
    fs::copy_file(kBin / "ProviderDouble.tsp", fs::path(program) / "JTQ_TSP.tsp");
    providers = env.root() + "/home/.local/share/quillet/tapi-providers";
  }

  // Runs the installer with arguments it must ignore; its exit code, and its output in `output`.
  int run() {
    testsupport::ChildProcess child({program + "/TspRegister", "--ignored", "/x"}, program, "run.log");
    const int code = child.waitExit(std::chrono::seconds(60));
    output = ReadFile(program + "/run.log");
    return code;
  }

  std::vector<std::string> listed() const {
    std::vector<uint8_t> buffer(65536);
    auto* list = reinterpret_cast<tapi::LINEPROVIDERLIST*>(buffer.data());
    list->dwTotalSize = static_cast<tapi::TDword>(buffer.size());
    std::vector<std::string> names;
    if (tapi::lineGetProviderList(tapi::TAPI_VERSION_INSTALLER, list) != 0) return {"<list failed>"};
    for (tapi::TDword i = 0; i < list->dwNumProviders; ++i) {
      tapi::LINEPROVIDERENTRY entry;
      std::memcpy(&entry, buffer.data() + list->dwProviderListOffset + i * sizeof entry, sizeof entry);
      names.emplace_back(reinterpret_cast<const char*>(buffer.data() + entry.dwProviderFilenameOffset));
    }
    return names;
  }

  testsupport::TestEnvironment env;
  std::string program, providers, output;
};

TEST(TspRegister, InstallsTheProviderOnceAndSilently) {
  Delivery d;
  ASSERT_EQ(d.run(), 0) << d.output;
  EXPECT_EQ(d.output, "");
  EXPECT_EQ(d.listed(), std::vector<std::string>{"JTQ_TSP.TSP"});
  EXPECT_EQ(ReadFile(d.providers + "/JTQ_TSP.tsp"), ReadFile((kBin / "ProviderDouble.tsp").string()));
  EXPECT_FALSE(fs::exists(d.providers + "/JTQ_TSP.so"));

  // Listed already: a second run succeeds, copies nothing (the changed delivery stays out) and adds nothing.
  d.env.writeFile("program/JTQ_TSP.tsp", "a newer delivery");
  EXPECT_EQ(d.run(), 0) << d.output;
  EXPECT_EQ(d.output, "");
  EXPECT_EQ(d.listed(), std::vector<std::string>{"JTQ_TSP.TSP"});
  EXPECT_EQ(ReadFile(d.providers + "/JTQ_TSP.tsp"), ReadFile((kBin / "ProviderDouble.tsp").string()));
}

TEST(TspRegister, ReportsAFailedInstallationByItsExitCodeOnly) {
  struct Case {
    const char* what;
    std::function<void(Delivery&)> prepare;
  } cases[] = {
      {"no provider file", [](Delivery& d) { fs::remove(d.program + "/JTQ_TSP.tsp"); }},
      {"not a library", [](Delivery& d) { d.env.writeFile("program/JTQ_TSP.tsp", "not a provider"); }},
      {"provider folder open to others",
       [](Delivery& d) {
         fs::create_directories(d.providers);
         fs::permissions(d.providers, fs::perms::all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Delivery d;
    c.prepare(d);
    EXPECT_EQ(d.run(), 1) << d.output;
    EXPECT_EQ(d.output, "");
    EXPECT_TRUE(d.listed().empty());
  }
}

}  // namespace
