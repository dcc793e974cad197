/*
 * Encodes and decodes the basic ASN.1 value types. Each decoder reads an identifier and a length,
 * applies the rules of its type and then takes the content; each encoder has its content ready
 * first, because the length is written ahead of it. A sequence gives its members a reader that
 * ends with its own content and keeps what they leave over, so unread bytes survive a decode
 * followed by an encode. A broken rule raises EASN_Error, and a sequence may then be left partly
 * filled.
 */
#include "framework/asn/AsnTypes.h"

#include "base/SysUtils.h"

namespace framework {

// These subclasses bring only an identifier and a name; their encoding and decoding are inherited
// from TASN_Integer or TASN_Octet_String.
TASN_CLASS_NAME(TASN_ENUMERATED)
TASN_CLASS_NAME(TASN_ERROR)
TASN_CLASS_NAME(TASN_Bit_String)
TASN_CLASS_NAME(TASN_Object_Identifier)
TASN_CLASS_NAME(TASN_IA5String)


namespace {

// Reads the identifier and the length of a primitive element; returns the length and whether it was
// constructed. The length is not checked here: each type has its own rules first.
int32_t ReadHeader(BerReader& in, bool& constructed) {
  BER_DecodeID(in, constructed);
  return BER_DecodeLength(in);
}

// Empty content still gives a complete element of two bytes: a NULL is written as 05 00.
void WritePrimitive(std::string& out, uint32_t identifier, std::string_view content) {
  BER_EncodeID(out, identifier, false);
  BER_EncodeLength(out, static_cast<int64_t>(content.size()));
  out.append(content);
}

int Digits(std::string_view text, size_t start, size_t count) {
  int value = 0;
  for (size_t i = start; i < start + count; ++i) {
    // The bounds test comes first, so text that ends too early raises the same error as a
    // character that is not a digit.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') throw EASN_Error("BER_Decode: Invalid UTC Time");
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

void TASN_SEQUENCE::BER_EncodeAs(std::string& out, uint32_t identifier) const {
  std::string content;
  BER_EncodeSequence(content);
  content += UnknownData;
  BER_EncodeID(out, identifier, true);
  BER_EncodeLength(out, static_cast<int64_t>(content.size()));
  out += content;
}

void TASN_SEQUENCE::BER_Decode(BerReader& in) {
  Clear();
  bool constructed = false;
  BER_DecodeID(in, constructed);
  size_t length = BER_CheckLength(in, BER_DecodeLength(in));
  // Sub moves the outer reader past the whole element at once, so whatever the members do with
  // their part, the enclosing element goes on at the right byte.
  BerReader content = in.Sub(length);
  // A sequence of length zero skips the member decoder and keeps the state that Clear gave it.
  if (length > 0) BER_DecodeSequence(content);
  UnknownData.assign(content.Rest());
}

void TASN_SEQUENCE_OF::Clear() {
  TASN_SEQUENCE::Clear();
  Items.clear();
}

void TASN_SEQUENCE_OF::BER_EncodeSequence(std::string& out) const {
  for (const auto& item : Items) BER_EncodeObject(out, item.get());
}

void TASN_SEQUENCE_OF::BER_DecodeSequence(BerReader& in) {
  while (!in.AtEnd()) {
    size_t position = in.Position();
    bool constructed = false;
    uint32_t id = BER_DecodeID(in, constructed);
    std::unique_ptr<TASN_Abstract> item = CreateItem(id, constructed);
    if (!item)
      throw EASN_Error(base::Format("TASN_SEQUENCE_OF.BER_DecodeSequence: item ($%08X) not created", id));
    // The identifier was read only to choose the class. The item reads its own header, so the
    // reader goes back to the start of the element.
    in.Seek(position);
    item->BER_Decode(in);
    // An item that consumed nothing would be read again and again without the loop ever reaching
    // the end.
    if (in.Position() == position) throw EASN_Error("TASN_SEQUENCE_OF.BER_DecodeSequence: infinite loop");
    Items.push_back(std::move(item));
  }
}

void TASN_NULL::BER_EncodeAs(std::string& out, uint32_t identifier) const { WritePrimitive(out, identifier, {}); }

void TASN_NULL::BER_Decode(BerReader& in) {
  bool constructed = false;
  int32_t length = ReadHeader(in, constructed);
  if (constructed) throw EASN_Error("BER_Decode: NULL can not be constructed");
  if (length != 0) throw EASN_Error("BER_Decode: Invalid length for NULL");
}

void TASN_BOOLEAN::BER_EncodeAs(std::string& out, uint32_t identifier) const {
  // The explicit length of 1 matters for false: built from the literal alone, the view would stop
  // at the zero byte and be empty.
  WritePrimitive(out, identifier, Value ? std::string_view("\xFF", 1) : std::string_view("\x00", 1));
}

void TASN_BOOLEAN::BER_Decode(BerReader& in) {
  bool constructed = false;
  int32_t length = ReadHeader(in, constructed);
  if (constructed) throw EASN_Error("BER_Decode: Boolean can not be constructed");
  if (length != 1) throw EASN_Error("BER_Decode: Invalid length for Boolean");
  // Any non-zero byte counts as true, so a 01 that was read is written back as FF.
  Value = in.ReadByte() != 0;
}

void TASN_Integer::BER_EncodeAs(std::string& out, uint32_t identifier) const {
  const int64_t v = Value;
  int count = 4;
  if (v >= -127 && v <= 127)
    count = 1;
  else if (v >= -32767 && v <= 32767)
    count = 2;
  else if (v >= -8388607 && v <= 8388607)
    count = 3;
  std::string content;
  const uint32_t bits = static_cast<uint32_t>(Value);
  // The most significant byte goes first, so 300 becomes 01 2C. 128 needs the two bytes 00 80,
  // because a single 80 would read back as negative.
  for (int i = count - 1; i >= 0; --i) content += static_cast<char>((bits >> (8 * i)) & 0xFF);
  WritePrimitive(out, identifier, content);
}

void TASN_Integer::BER_Decode(BerReader& in) {
  bool constructed = false;
  int32_t length = ReadHeader(in, constructed);
  if (constructed) throw EASN_Error("BER_Decode: Integer can not be constructed");
  if (length < 1 || length > 4) throw EASN_Error("BER_Decode: Invalid length for Integer");
  std::string_view bytes = in.Read(static_cast<size_t>(length));
  // Starts with all ones when the sign bit of the first byte is set, which extends the sign of
  // short values: FF 38 gives FFFFFF38, that is -200.
  uint32_t value = (static_cast<uint8_t>(bytes[0]) & 0x80) ? 0xFFFFFFFFu : 0u;
  for (char b : bytes) value = (value << 8) | static_cast<uint8_t>(b);
  Value = static_cast<int32_t>(value);
}

void TASN_Octet_String::BER_EncodeAs(std::string& out, uint32_t identifier) const {
  WritePrimitive(out, identifier, Value);
}

void TASN_Octet_String::BER_Decode(BerReader& in) {
  bool constructed = false;
  int32_t length = ReadHeader(in, constructed);
  // A shorter constructed string is taken as it stands, so Value then includes the headers of its
  // inner elements.
  if (constructed && length >= 128) throw EASN_Error("BER_Decode: Can't handle long constructed octet_strings");
  if (length < 0) throw EASN_Error("BER_Decode: Invalid length for octet string");
  Value.assign(in.Read(BER_CheckLength(in, length)));
}

// Only two digits of the year are written and milliseconds are dropped, so just the years 1950 to
// 2049 come back unchanged.
void TASN_UTCTime::BER_EncodeAs(std::string& out, uint32_t identifier) const {
  int year, month, day, hour, minute, second, ms;
  base::DecodeDateTime(Value, year, month, day, hour, minute, second, ms);
  WritePrimitive(out, identifier,
                 base::Format("%02d%02d%02d%02d%02d%02dZ", year % 100, month, day, hour, minute, second));
}

void TASN_UTCTime::BER_Decode(BerReader& in) {
  bool constructed = false;
  int32_t length = ReadHeader(in, constructed);
  if (constructed) throw EASN_Error("BER_Decode: Can't handle constructed UTC Times");
  if (length != 11 && length != 13 && length != 17 && length != 19)
    throw EASN_Error("BER_Decode: Invalid length for UTC Time");
  std::string_view text = in.Read(BER_CheckLength(in, length));
  int yy = Digits(text, 0, 2);
  // Two year digits: 00..49 are this century, 50..99 the last one.
  int year = yy < 50 ? 2000 + yy : 1900 + yy;
  int month = Digits(text, 2, 2), day = Digits(text, 4, 2), hour = Digits(text, 6, 2), minute = Digits(text, 8, 2);
  // Seconds follow the minutes whenever twelve characters come before the "Z" or the offset.
  int second = length == 11 ? 0 : Digits(text, 10, 2);
  base::TDateTime date = 0, time = 0;
  // Digits lets through any two digits, such as month 99, so the range checks rest on these two
  // calls.
  if (!base::TryEncodeDate(year, month, day, date) || !base::TryEncodeTime(hour, minute, second, 0, time))
    throw EASN_Error("BER_Decode: Invalid UTC Time");
  base::TDateTime value = date + time;
  if (length == 17 || length == 19) {
    // A local time with its offset from UTC: the time in UTC is the local time less the offset.
    std::string_view offset = text.substr(text.size() - 5);
    if (offset[0] != '+' && offset[0] != '-') throw EASN_Error("BER_Decode: Invalid UTC Time");
    int oh = Digits(offset, 1, 2), om = Digits(offset, 3, 2);
    if (oh > 23 || om > 59) throw EASN_Error("BER_Decode: Invalid UTC Time");
    // The offset becomes a fraction of a day: +0130 is 90 / 1440 = 0.0625, which turns 12:00 into
    // 10:30 and may also move the date.
    double shift = (oh * 60.0 + om) / (24.0 * 60.0);
    value += offset[0] == '+' ? -shift : shift;
  }
  Value = value;
}

}  // namespace framework
