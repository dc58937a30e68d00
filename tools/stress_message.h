// The messages that postmsg writes and checkbase recognises: the subject names the
// writer and the message, and the text is rebuilt from the subject alone, so a checker
// can tell a text that belongs to its header from one that was torn or misplaced.

#ifndef ZOK_TOOLS_STRESS_MESSAGE_H_
#define ZOK_TOOLS_STRESS_MESSAGE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zok::stress {

/// "w<writer>-<number>".
inline std::string StressSubject(int writer, int number) {
  std::string subject = "w";
  subject += std::to_string(writer);
  subject += '-';
  subject += std::to_string(number);
  return subject;
}

/// Whether `subject` has the form of StressSubject.
inline bool IsStressSubject(const std::string& subject) {
  if (subject.size() < 4 || subject[0] != 'w') return false;
  const std::size_t dash = subject.find('-');
  if (dash == std::string::npos || dash == 1 || dash + 1 == subject.size()) return false;
  for (std::size_t i = 1; i < subject.size(); ++i) {
    if (i != dash && (subject[i] < '0' || subject[i] > '9')) return false;
  }
  return true;
}

/// The lines of the message with this subject, without line ends. Their number varies
/// from 1 to 90 (up to about 5,500 characters), so texts of one and of many Hudson
/// blocks are written, and JAM texts both below and above its 4000-character buffer.
inline std::vector<std::string> StressLines(const std::string& subject) {
  std::uint32_t hash = 2166136261u;
  for (char c : subject) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  const int count = 1 + static_cast<int>(hash % 90);
  std::vector<std::string> lines;
  lines.push_back("\x01PID: postmsg");
  for (int i = 1; i <= count; ++i) {
    std::string line = subject + " line " + std::to_string(i) + " of " + std::to_string(count);
    while (line.size() < 60) line += static_cast<char>('a' + (line.size() + hash) % 26);
    lines.push_back(line);
  }
  return lines;
}

/// The text as the bases store it: every line ended by a carriage return.
inline std::string StressText(const std::string& subject) {
  std::string text;
  for (const std::string& line : StressLines(subject)) text += line + "\r";
  return text;
}

}  // namespace zok::stress

#endif  // ZOK_TOOLS_STRESS_MESSAGE_H_
