// The feedback page arrives in the person's language: its marked texts are
// filled in on the server, so its first paint is its final one, and it carries
// only that language's table (the page asks for the others when the person
// switches).
#pragma once

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

namespace quillmere::api {

inline constexpr std::string_view kDefaultLanguage = "zh-TW";

// One of zh-TW, zh-CN or en for a language tag ("en-GB", "zh-Hant-HK", "zh"), or
// empty when none fits.
std::string_view supported_language(std::string_view tag);

// The page's language: `asked` (the page's ?lang=) when supported, else the
// stored setting, else the best of Accept-Language, else the default.
std::string_view choose_language(std::string_view asked, std::string_view stored, std::string_view accept_language);

// `markup` with the texts of its data-i18n, data-i18n-placeholder, -title and
// -aria-label elements taken from `table` (keys without a text stay as they
// are), `lang` on <html>, and the table itself in a JSON block the page reads
// instead of fetching it.
std::string translate_page(std::string_view markup, std::string_view language, const boost::json::object& table);

}  // namespace quillmere::api
