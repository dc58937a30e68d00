// The "$" macros of message templates.

#ifndef ZOK_NOTIFY_MACROS_H_
#define ZOK_NOTIFY_MACROS_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "notify/message_context.h"

namespace zok {

/// The macros in the order they are replaced.
inline constexpr std::array<std::string_view, 15> kMacroNames = {
    "$name",      "$firstname", "$tolevel",      "$fromlevel",  "$calls",
    "$uploadk",   "$uploadf",   "$downloadk",    "$downloadf",  "$messages",
    "$ratiofree", "$ratio",     "$currentratio", "$needupload", "$untilratio",
};

/// The "$" words of a template line that no macro replaces: "$" followed by a letter,
/// up to the next character that is neither a letter nor a digit, where no macro
/// begins. A word that merely starts with a macro, like $names, is replaced in part and
/// is not named.
std::vector<std::string> UnknownMacroWords(std::string_view line);

/// Replaces every macro of `line` in the fixed order ($name, $firstname, $tolevel,
/// $fromlevel, $calls, $uploadk, $uploadf, $downloadk, $downloadf, $messages,
/// $ratiofree, $ratio, $currentratio, $needupload, $untilratio). A line is cut at 255
/// before and after each replacement. Text inserted for one macro is searched by the
/// later macros, but never by the same macro again, so a value holding its own macro
/// (a caller named "$name") cannot make the replacement run forever.
std::string ReplaceMacros(std::string_view line, const MessageContext& context,
                          const Settings& settings);

/// ReplaceMacros with the value of each macro given, in the order of kMacroNames.
std::string ReplaceMacrosWith(std::string_view line,
                              std::span<const std::string, kMacroNames.size()> values);

}  // namespace zok

#endif  // ZOK_NOTIFY_MACROS_H_
