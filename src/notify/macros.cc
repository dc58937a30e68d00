#include "notify/macros.h"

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
  if (entry == 0 || entry > settings.ratioRules.size()) return {0, 0};
  const std::uint16_t n = settings.ratioRules[entry - 1].threshold;
  if (n == 0) return {0, 0};
  const std::int32_t q = RatioQuotient(context.user.downloadK, settings.ratiofree, n);
  const std::int64_t upload = context.user.uploadK;
  return {WrapToInt32(q - upload), WrapToInt32(upload - q)};
}

void ReplaceAll(std::string* line, std::string_view macro, std::string_view value) {
  std::size_t from = 0;
  while (true) {
    const std::size_t at = line->find(macro, from);
    if (at == std::string::npos) return;
    line->replace(at, macro.size(), value);
    *line = CutText(*line);
    from = at + value.size();
  }
}

}  // namespace

std::string ReplaceMacros(std::string_view line, const MessageContext& context,
                          const Settings& settings) {
  const Recipient& user = context.user;
  const std::string& name = user.name;
  const std::size_t blank = name.find(' ');
  const std::string firstName = blank == std::string::npos ? "" : name.substr(0, blank);
  const auto [needUpload, untilRatio] = UploadGap(context, settings);

  const std::pair<std::string_view, std::string> macros[] = {
      {"$name", name},
      {"$firstname", firstName},
      {"$tolevel", std::to_string(context.toLevel)},
      {"$fromlevel", std::to_string(context.fromLevel)},
      {"$calls", LongToText(user.calls)},
      {"$uploadk", LongToText(user.uploadK)},
      {"$uploadf", LongToText(user.uploadF)},
      {"$downloadk", LongToText(user.downloadK)},
      {"$downloadf", LongToText(user.downloadF)},
      {"$messages", std::to_string(user.messages)},
      {"$ratiofree", std::to_string(settings.ratiofree)},
      {"$ratio", context.requiredRatio},
      {"$currentratio", context.currentRatio},
      {"$needupload", LongToText(needUpload)},
      {"$untilratio", LongToText(untilRatio)},
  };
  std::string result = CutText(line);
  for (const auto& [macro, value] : macros) ReplaceAll(&result, macro, value);
  return result;
}

}  // namespace zok
