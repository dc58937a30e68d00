// The checks of a Hudson or JAM message base that checkbase makes, for the tools and the
// tests alike: is the base whole, counted and aligned, and which messages does it hold.
// The files are read directly by their record layouts; nothing of the program's reading
// side is used, so a fault there cannot hide a fault in the files.

#ifndef ZOK_TOOLS_BASE_CHECK_H_
#define ZOK_TOOLS_BASE_CHECK_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zok::basecheck {

/// Problems by category, with the first few details of each.
class Report {
 public:
  void Add(const std::string& category, const std::string& detail) {
    std::vector<std::string>& details = problems_[category];
    ++counts_[category];
    if (details.size() < 5) details.push_back(detail);
  }
  bool ok() const { return problems_.empty(); }
  /// "problem CATEGORY: detail" lines, "count CATEGORY N" and the verdict, on stdout.
  void Print() const;
  /// The categories found, joined by ",", or "none".
  std::string Categories() const;
  /// The first details of every category, one "CATEGORY: detail" a line.
  std::string Details() const;

 private:
  std::map<std::string, std::vector<std::string>> problems_;
  std::map<std::string, int> counts_;
};

/// One message as found in the base.
struct Found {
  std::int64_t number = 0;
  std::string to, subject, text;
};

/// Checks the Hudson base in `directory` (a program path) and adds what it holds to
/// *found.
void CheckHudson(const std::string& directory, Report* report, std::vector<Found>* found);
/// Checks the JAM base at `base` (path and base name, no extension).
void CheckJam(const std::string& base, Report* report, std::vector<Found>* found);

/// The text after its control lines (those beginning with byte 1), lines joined by "\n".
std::string Contents(const std::string& text);

}  // namespace zok::basecheck

#endif  // ZOK_TOOLS_BASE_CHECK_H_
