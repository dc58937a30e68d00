/*
 * Expands the "$" macros of a template line and lists the "$" words that no macro covers.
 * ReplaceMacros gathers one value per macro from the context and settings, in kMacroNames order.
 * ReplaceMacrosWith then substitutes them macro by macro through ReplaceAll, which cuts the line
 * after each replacement.
 */
#include "notify/macros.h"

#include <iterator>
#include <utility>

#include "config/level_rule.h"
#include "support/text.h"

namespace zok {

namespace {

// $needupload and $untilratio: q - uploadK and uploadK - q for the ratio rule that
// acted last. Before any ratio rule acted, and for a rule whose N is 0 (which has no
// quotient), both are 0: there is no rule to measure against.
std::pair<std::int32_t, std::int32_t> UploadGap(const MessageContext& context,
                                                const Settings& settings) {
  const std::size_t entry = context.ratioEntry;
  // ratioEntry is 1-based, so 0 means no rule has acted, and a value past the end of the rules has
  // no rule to read; both cases give 0/0.
  if (entry == 0 || entry > settings.ratioRules.size()) return {0, 0};
  const std::uint16_t n = settings.ratioRules[entry - 1].threshold;
  if (n == 0) return {0, 0};
  const std::int32_t q = RatioQuotient(context.user.downloadK, settings.ratiofree, n);
  const std::int64_t upload = context.user.uploadK;
  // upload is widened to 64 bits so neither difference can overflow before WrapToInt32 narrows it;
  // in the tests q is 1200 and uploadK 1000, which gives 200 and -200.
  return {WrapToInt32(q - upload), WrapToInt32(upload - q)};
}

void ReplaceAll(std::string* line, std::string_view macro, std::string_view value) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = line->find(macro, from);
    if (at == std::string::npos) return;
    line->replace(at, macro.size(), value);
    *line = CutText(*line);
    // The search resumes after the inserted value, so text a macro inserted is never searched for
    // that same macro again; if CutText left the line shorter than from, find answers npos and the
    // loop ends.
    from = at + value.size();
  }
}

}  // namespace

std::vector<std::string> UnknownMacroWords(std::string_view line) {
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto isWordChar = [&](char c) { return isLetter(c) || (c >= '0' && c <= '9'); };
  std::vector<std::string> unknown;
  for (std::size_t at = line.find('$'); at != std::string_view::npos; at = line.find('$', at + 1)) {
    if (at + 1 >= line.size() || !isLetter(line[at + 1])) continue;
    const std::string_view rest = line.substr(at);
    bool known = false;
    // This is a prefix match: "$names" counts as known because "$name" is replaced inside it, and
    // the match is case-sensitive, so "$Name" stays unknown.
    for (std::string_view macro : kMacroNames) known = known || rest.starts_with(macro);
    if (known) continue;
    std::size_t end = at + 1;
    while (end < line.size() && isWordChar(line[end])) ++end;
    unknown.emplace_back(line.substr(at, end - at));
  }
  return unknown;
}

std::string ReplaceMacros(std::string_view line, const MessageContext& context,
                          const Settings& settings) {
  const Recipient& user = context.user;
  const std::string& name = user.name;
  const std::size_t blank = name.find(' ');
  const std::string firstName = blank == std::string::npos ? "" : name.substr(0, blank);
  const auto [needUpload, untilRatio] = UploadGap(context, settings);

  // In the order of kMacroNames.
  const std::string values[] = {
      name,
      firstName,
      std::to_string(context.toLevel),
      std::to_string(context.fromLevel),
      LongToText(user.calls),
      LongToText(user.uploadK),
      LongToText(user.uploadF),
      LongToText(user.downloadK),
      LongToText(user.downloadF),
      std::to_string(user.messages),
      std::to_string(settings.ratiofree),
      context.requiredRatio,
      context.currentRatio,
      LongToText(needUpload),
      LongToText(untilRatio),
  };
  static_assert(std::size(values) == kMacroNames.size());
  return ReplaceMacrosWith(line, values);
}

std::string ReplaceMacrosWith(std::string_view line,
                              std::span<const std::string, kMacroNames.size()> values) {
  std::string result = CutText(line);
  // In kMacroNames, $ratiofree comes before $ratio, so it is replaced whole before $ratio could
  // take its prefix.
  for (std::size_t i = 0; i < kMacroNames.size(); ++i) {
    ReplaceAll(&result, kMacroNames[i], values[i]);
  }
  return result;
}

}  // namespace zok
