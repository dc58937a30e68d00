// The checks of a Hudson or JAM message base that --check, checkbase and the tests make:
// is the base whole, counted and aligned, and which messages does it hold. The files
// are read whole and taken apart here by their record layouts; nothing of the bases'
// own reading side is used, so a fault there cannot hide a fault in the files.

#ifndef ZOK_MSGBASE_BASE_CHECK_H_
#define ZOK_MSGBASE_BASE_CHECK_H_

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
  /// The first few details of each category found, by category.
  const std::map<std::string, std::vector<std::string>>& problems() const { return problems_; }
  /// How often the category was found (0 when never).
  int Count(const std::string& category) const {
    const auto found = counts_.find(category);
    return found == counts_.end() ? 0 : found->second;
  }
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

/// Checks the Hudson base in `directory` (a program path, with or without its closing
/// "\" or "/"), every board of it, and adds what it holds to *found.
void CheckHudson(const std::string& directory, Report* report, std::vector<Found>* found);
/// Checks the JAM base at `base` (path and base name, no extension).
void CheckJam(const std::string& base, Report* report, std::vector<Found>* found);

/// The text after its control lines (those beginning with byte 1), lines joined by "\n".
std::string Contents(const std::string& text);

}  // namespace zok::basecheck

#endif  // ZOK_MSGBASE_BASE_CHECK_H_
