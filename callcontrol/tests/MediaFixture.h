/*
 * SetUp clears the stored profile, loads a separately named copy of the fake engine through the
 * SIP binding, and hangs both the control object and the media binding on that one module, so what
 * a test sets through fake is what media meets. The registry section outlives a fixture object,
 * which is why it is erased before and after a test. Store and Stored reach it apart from the
 * binding.
 */
#pragma once
// A media binding on a copy of the fake engine, with the media profile's registry key emptied first.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "callcontrol/binding/VkrdSipLibrary.h"
#include "callcontrol/media/PkrdRtpLibrary.h"
#include "callcontrol/tests/TestProcess.h"
#include "platform/Process.h"
#include "platform/registry/RegIniFile.h"
#include "testsupport/TempFolder.h"
#include "testsupport/fakeengine/FakeEngineControl.h"

namespace callcontrol::testing {

// The codecs of the worked examples: iLBC 97, G723 4, G729 18, PCMA 8, PCMU 0, GSM 3, CN 13.
inline const char* kExampleCodecs =
    "iLBC=97/8000,G723=4/8000,G729=18/8000,PCMA=8/8000,PCMU=0/8000,GSM=3/8000,CN=13/8000";

// The media binding with a fixed tick for the o= line.
class FixedTickRtpLibrary : public TPKRD_RTP_Library {
 public:
  using TPKRD_RTP_Library::TPKRD_RTP_Library;

 protected:
  // Above 2147483647, so a tick handled as a signed 32-bit number would come out negative.
  uint32_t SessionTick() override { return 3000000000u; }
};

class MediaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    EraseProfile();
    static std::atomic<int> counter{0};
    std::filesystem::path folder =
        std::filesystem::path(testsupport::ProcessTempFolder()) / ("media-" + std::to_string(counter++));
    // The counter gives media-0, media-1 and so on; copy_file fails on an existing target, so a
    // folder must not be reused.
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(ProgramFolder()) / "FakeEngine.so", folder / "VKRD_SIP.so");
    ASSERT_TRUE(sip.INIT_INSTANCE((folder / "VKRD_SIP.so").string()));
    fake = std::make_unique<testsupport::FakeEngineControl>(sip.Module());
    ASSERT_TRUE(fake->valid());
    fake->setPayloadList(kExampleCodecs);
    media = std::make_unique<FixedTickRtpLibrary>(sip.Module());
  }
  void TearDown() override {
    media.reset();
    EraseProfile();
  }

  static std::string ProfileKey() {
    // "/opt/t/media_test" yields "media_test"; without a slash npos + 1 is 0 and the whole path
    // stays.
    std::string name = platform::ProgramPath();
    name = name.substr(name.find_last_of('/') + 1);
    return "\\SOFTWARE\\LUMOX\\" + name;
  }
  static void EraseProfile() {
    platform::RegIniFile(platform::RegRoot::LocalMachine, ProfileKey()).EraseSection("PKRD-RTP-PROFILE");
  }
  static std::string Stored(const std::string& name) {
    // The default tells an absent entry from an empty one.
    return platform::RegIniFile(platform::RegRoot::LocalMachine, ProfileKey(), platform::RegIniFile::Access::ReadOnly)
        .ReadString("PKRD-RTP-PROFILE", name, "<missing>");
  }
  static void Store(const std::string& name, const std::string& value) {
    platform::RegIniFile(platform::RegRoot::LocalMachine, ProfileKey()).WriteString("PKRD-RTP-PROFILE", name, value);
  }
  std::vector<std::string> CodecEntries() const {
    std::vector<std::string> out;
    for (const auto& codec : media->Codecs()) out.push_back(codec.first);
    return out;
  }

  // Declared first and so destroyed last: fake and media both work on its module.
  TVKRD_SIP_Library sip;
  std::unique_ptr<testsupport::FakeEngineControl> fake;
  std::unique_ptr<FixedTickRtpLibrary> media;
};

}  // namespace callcontrol::testing
