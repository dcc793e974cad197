#pragma once
// Status codes of the performance-data layer, their texts, and the error raised for a failing status.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace callcontrol {

constexpr uint32_t PDH_CSTATUS_VALID_DATA = 0x00000000;
constexpr uint32_t PDH_CSTATUS_NEW_DATA = 0x00000001;
constexpr uint32_t PDH_CSTATUS_NO_INSTANCE = 0x800007D1;
constexpr uint32_t PDH_NO_DATA = 0x800007D5;
constexpr uint32_t PDH_CSTATUS_NO_OBJECT = 0xC0000BB8;
constexpr uint32_t PDH_CSTATUS_NO_COUNTER = 0xC0000BB9;
constexpr uint32_t PDH_CSTATUS_INVALID_DATA = 0xC0000BBA;
constexpr uint32_t PDH_INVALID_HANDLE = 0xC0000BBC;
constexpr uint32_t PDH_INVALID_ARGUMENT = 0xC0000BBD;
constexpr uint32_t PDH_CSTATUS_BAD_COUNTERNAME = 0xC0000BC0;
constexpr uint32_t PDH_FILE_NOT_FOUND = 0xC0000BD1;

// Success below 0x40000000; the top two bits tell information (01), warning (10) and error (11).
bool PerformanceStatusSucceeded(uint32_t Status);
// The status's text; "Unknown error" for a code not in the table.
std::string PerformanceStatusText(uint32_t Status);
// "PDH information|warning|error %X - <text>", or "Unknown PDH error %X".
std::string PerformanceStatusMessage(uint32_t Status);
// Number of codes with a text of their own.
size_t PerformanceStatusCount();

class EPerformanceDataHelper : public std::runtime_error {
 public:
  explicit EPerformanceDataHelper(uint32_t Status);
  uint32_t Status() const { return status_; }

 private:
  uint32_t status_;
};

// Raises EPerformanceDataHelper for a status that is not a success.
void CheckStatus(uint32_t Status);

}  // namespace callcontrol
