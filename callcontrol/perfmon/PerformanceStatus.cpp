/*
 * Turns a 32-bit performance-data status into a verdict, a readable text and an exception. The top
 * two bits carry the class: 00 counts as success, and anything from 0x40000000 up makes
 * CheckStatus throw. The exception's message joins that class, the code in hexadecimal and the
 * text found in one constant table; the raw status is kept beside it, so a handler can still
 * branch on the code. The functions share no state that changes.
 */
#include "callcontrol/perfmon/PerformanceStatus.h"

#include <cstdio>
#include <iterator>

namespace callcontrol {

namespace {

struct StatusText {
  uint32_t status;
  const char* text;
};

// A status stands here once, and PerformanceStatusText takes the first match. The order is not
// strictly numeric: 0x80000BD5, a warning, stands between 0xC0000BD4 and 0xC0000BD6, so a binary
// search would need the table sorted first.
constexpr StatusText kStatusTexts[] = {
    {0x00000000, "The returned data is valid."},
    {0x00000001, "The return data value is valid and different from the last sample."},
    {0x800007D0, "Unable to connect to the specified computer, or the computer is offline."},
    {0x800007D1, "The specified instance is not present."},
    {0x800007D2, "There is more data to return than would fit in the supplied buffer."},
    {0x800007D3, "The data item has been added to the query but has not been validated nor accessed."},
    {0x800007D5, "The query does not currently contain any counters."},
    {0x800007D6, "A counter with a negative denominator value was detected."},
    {0x800007D7, "A counter with a negative time base value was detected."},
    {0x800007D9, "A counter with a negative value was detected."},
    {0x800007DA, "The user canceled the dialog box."},
    {0xC0000BB8, "The specified object is not found on the system."},
    {0xC0000BB9, "The specified counter could not be found."},
    {0xC0000BBA, "The returned data is not valid."},
    {0xC0000BBB, "A function could not allocate enough temporary memory to complete the operation."},
    {0xC0000BBC, "The handle is not a valid performance data object."},
    {0xC0000BBD, "A required argument is missing or incorrect."},
    {0xC0000BBE, "Unable to find the specified function."},
    {0xC0000BBF, "No counter was specified."},
    {0xC0000BC0, "Unable to parse the counter path. Check the format and syntax of the specified path."},
    {0xC0000BC1, "The buffer passed by the caller is not valid."},
    {0xC0000BC2, "The requested data is larger than the buffer supplied. Unable to return the requested data."},
    {0xC0000BC3, "Unable to connect to the requested computer."},
    {0xC0000BC4, "The specified counter path could not be interpreted."},
    {0xC0000BC5, "The instance name could not be read from the specified counter path."},
    {0xC0000BC6, "The data is not valid."},
    {0xC0000BC7, "The dialog box data block was missing or not valid."},
    {0xC0000BC8, "Unable to read the counter and/or help text from the specified computer."},
    {0xC0000BC9, "Unable to create the specified log file."},
    {0xC0000BCA, "Unable to open the specified log file."},
    {0xC0000BCB, "The specified log file type has not been installed on this system."},
    {0xC0000BCC, "No more data is available."},
    {0xC0000BCD, "The specified record was not found in the log file."},
    {0xC0000BCE, "The specified data source is a log file."},
    {0xC0000BCF, "The specified data source is the current activity."},
    {0xC0000BD0, "The log file header could not be read."},
    {0xC0000BD1, "Unable to find the specified file."},
    {0xC0000BD2, "There is already a file with the specified file name."},
    {0xC0000BD3, "The function referenced has not been implemented."},
    {0xC0000BD4, "Unable to find the specified string in the list of performance name and help text strings."},
    {0x80000BD5, "Unable to map to the performance counter name data files."},
    {0xC0000BD6, "The format of the specified log file is not recognized."},
    {0xC0000BD7, "The specified log service command value is not recognized."},
    {0xC0000BD8, "The specified query from the log service could not be found or could not be opened."},
    {0xC0000BD9, "The performance data log service key could not be opened."},
};

// Gives upper-case digits without a prefix or leading zeros: 2005 becomes 7D5. Eight digits and
// the terminator are the most a 32-bit value needs, so the 16 bytes hold it whole.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

}  // namespace

bool PerformanceStatusSucceeded(uint32_t Status) { return Status < 0x40000000u; }

size_t PerformanceStatusCount() { return std::size(kStatusTexts); }

std::string PerformanceStatusText(uint32_t Status) {
  for (const auto& entry : kStatusTexts)
    if (entry.status == Status) return entry.text;
  return "Unknown error";
}

std::string PerformanceStatusMessage(uint32_t Status) {
  const char* kind = nullptr;
  // The shift leaves a class from 0 to 3: 0x800007D5 gives 2 and so "PDH warning 800007D5 - The
  // query does not currently contain any counters."
  switch (Status >> 30) {
    case 1: kind = "information"; break;
    case 2: kind = "warning"; break;
    case 3: kind = "error"; break;
    // Class 0, the statuses that count as success, ends here without a look into the table.
    // CheckStatus never raises one of these.
    default: return "Unknown PDH error " + Hex(Status);
  }
  return std::string("PDH ") + kind + " " + Hex(Status) + " - " + PerformanceStatusText(Status);
}

// The message is built once, here, and what() returns it; the parameter hides the method of the
// same name.
EPerformanceDataHelper::EPerformanceDataHelper(uint32_t Status)
    : std::runtime_error(PerformanceStatusMessage(Status)), status_(Status) {}

// Information and warning statuses throw as well as errors: PDH_NO_DATA (0x800007D5) does. A
// caller that can go on after one must test the status itself instead.
void CheckStatus(uint32_t Status) {
  if (!PerformanceStatusSucceeded(Status)) throw EPerformanceDataHelper(Status);
}

}  // namespace callcontrol
