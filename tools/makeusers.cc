// makeusers: writes a USERS.BBS from a text description of its users.
//
//   makeusers DESCRIPTION USERS.BBS
//
// One user per line, fields separated by "|", blanks around them ignored; "#" starts a
// comment line:
//
//   name | security | calls | uploadF | uploadK | downloadF | downloadK | messages |
//   firstDate | flags
//
// firstDate is MM-DD-YY, or "today" or "today-N" (N days before the current date),
// so a demo board always has users who called for the first time yesterday. flags is
// empty or "deleted". Every byte the fields do not cover is zero.

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/text.h"
#include "users/user_record.h"

namespace {

using zok::UserRecord;
namespace field = zok::users_bbs;

std::vector<std::string> SplitFields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, '|')) fields.push_back(zok::StripBoth(field, ' '));
  return fields;
}

std::string DateText(const std::string& value) {
  if (value.rfind("today", 0) != 0) return value;
  long days = value.size() > 6 ? zok::TextToLong(value.substr(6)) : 0;
  std::time_t now = std::time(nullptr) - days * 86400;
  std::tm tm;
  localtime_r(&now, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  return text;
}

bool BuildRecord(const std::vector<std::string>& f, UserRecord* record) {
  if (f.size() < 9) return false;
  record->SetText(field::kName, field::kNameSize, f[0]);
  record->SetU16(field::kSecurity, static_cast<std::uint16_t>(zok::TextToLong(f[1])));
  record->SetS32(field::kCalls, zok::TextToLong(f[2]));
  record->SetS32(field::kUploadF, zok::TextToLong(f[3]));
  record->SetS32(field::kUploadK, zok::TextToLong(f[4]));
  record->SetS32(field::kDownloadF, zok::TextToLong(f[5]));
  record->SetS32(field::kDownloadK, zok::TextToLong(f[6]));
  record->SetU16(field::kMessages, static_cast<std::uint16_t>(zok::TextToLong(f[7])));
  record->SetText(field::kFirstDate, field::kDateSize, DateText(f[8]));
  if (f.size() > 9 && f[9] == "deleted") record->bytes[field::kAttribute] |= 1;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: makeusers DESCRIPTION USERS.BBS\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "makeusers: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (zok::StripBoth(line, ' ').empty() || line[0] == '#') continue;
    UserRecord record;
    if (!BuildRecord(SplitFields(line), &record)) {
      std::cerr << "makeusers: line " << number << ": expected at least 9 fields\n";
      return 1;
    }
    out.write(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
  }
  out.close();
  return out ? 0 : 1;
}
