#include "firstrun/LanguageTable.h"

#include <array>
#include <cstdlib>
#include <utility>

namespace tidewell::firstrun {

namespace {

struct TLocaleId {
    std::string_view Locale;  // "ll_TT", "ll_TT@modifier" or "ll" (the language's main identifier)
    uint16_t Id;
};

// POSIX locales and the Windows identifiers of the same language and territory. Every
// identifier of the language table below is reached from at least one locale; the others
// are here so that a system language the table does not list gives English rather than the
// language's main form (Swiss German is 2055, not 1031).
constexpr TLocaleId kLocaleIds[] = {
    {"ar", 1025},
    {"ar_SA", 1025},
    {"ar_EG", 3073},
    {"ar_AE", 14337},
    {"bg", 1026},
    {"bg_BG", 1026},
    {"ca", 1027},
    {"ca_ES", 1027},
    {"zh", 2052},
    {"zh_TW", 1028},
    {"zh_CN", 2052},
    {"zh_HK", 3076},
    {"zh_SG", 4100},
    {"zh_MO", 5124},
    {"cs", 1029},
    {"cs_CZ", 1029},
    {"da", 1030},
    {"da_DK", 1030},
    {"de", 1031},
    {"de_DE", 1031},
    {"de_CH", 2055},
    {"de_AT", 3079},
    {"de_LU", 4103},
    {"de_LI", 5127},
    {"el", 1032},
    {"el_GR", 1032},
    {"en", 1033},
    {"en_US", 1033},
    {"en_GB", 2057},
    {"en_AU", 3081},
    {"en_CA", 4105},
    {"en_NZ", 5129},
    {"en_IE", 6153},
    {"es", 3082},
    {"es_ES", 3082},
    {"es_MX", 2058},
    {"es_CO", 9226},
    {"es_AR", 11274},
    {"es_US", 21514},
    {"fi", 1035},
    {"fi_FI", 1035},
    {"fr", 1036},
    {"fr_FR", 1036},
    {"fr_BE", 2060},
    {"fr_CA", 3084},
    {"fr_CH", 4108},
    {"fr_LU", 5132},
    {"he", 1037},
    {"he_IL", 1037},
    {"hu", 1038},
    {"hu_HU", 1038},
    {"is", 1039},
    {"is_IS", 1039},
    {"it", 1040},
    {"it_IT", 1040},
    {"it_CH", 2064},
    {"ja", 1041},
    {"ja_JP", 1041},
    {"ko", 1042},
    {"ko_KR", 1042},
    {"nl", 1043},
    {"nl_NL", 1043},
    {"nl_BE", 2067},
    {"nb", 1044},
    {"nb_NO", 1044},
    {"no_NO", 1044},
    {"nn", 2068},
    {"nn_NO", 2068},
    {"pl", 1045},
    {"pl_PL", 1045},
    {"pt", 1046},
    {"pt_BR", 1046},
    {"pt_PT", 2070},
    {"ro", 1048},
    {"ro_RO", 1048},
    {"ru", 1049},
    {"ru_RU", 1049},
    {"hr", 1050},
    {"hr_HR", 1050},
    {"hr_BA", 4122},
    {"sk", 1051},
    {"sk_SK", 1051},
    {"sq", 1052},
    {"sq_AL", 1052},
    {"sv", 1053},
    {"sv_SE", 1053},
    {"sv_FI", 2077},
    {"th", 1054},
    {"th_TH", 1054},
    {"tr", 1055},
    {"tr_TR", 1055},
    {"id", 1057},
    {"id_ID", 1057},
    {"uk", 1058},
    {"uk_UA", 1058},
    {"be", 1059},
    {"be_BY", 1059},
    {"sl", 1060},
    {"sl_SI", 1060},
    {"et", 1061},
    {"et_EE", 1061},
    {"lv", 1062},
    {"lv_LV", 1062},
    {"lt", 1063},
    {"lt_LT", 1063},
    {"fa", 1065},
    {"fa_IR", 1065},
    {"vi", 1066},
    {"vi_VN", 1066},
    {"mk", 1071},
    {"mk_MK", 1071},
    {"hi", 1081},
    {"hi_IN", 1081},
    {"ms", 1086},
    {"ms_MY", 1086},
    // Serbian: the Latin-script locale is the one the Serbian language file is written in.
    {"sr_RS@latin", 2074},
    {"sr_CS@latin", 2074},
    {"sr_ME", 2074},
    {"sr_RS", 3098},
    {"sr", 3098},
};

struct TIdName {
    uint16_t Id;
    std::string_view Name;
};

// 1032 (Greek) is not listed: it once pointed at the German file, which gave a Greek system a
// German interface; with no Greek file English is the right choice.
constexpr TIdName kLanguageNames[] = {
    {1025, "Arabic"},    {1026, "Bulgarian"}, {1028, "繁體中文"},
    {1029, "Czech"},     {1030, "Danish"},    {1031, "Deutsch"},
    {1033, "English"},   {1035, "Finnish"},   {1036, "Français"},
    {1037, "עברית"},     {1038, "Magyar"},    {1040, "Italiano"},
    {1041, "日本語"},    {1042, "Korean"},    {1043, "Nederlands"},
    {1044, "Norwegian"}, {1045, "Polish"},    {1046, "Portuguese(PT-BR)"},
    {1048, "Român"},     {1049, "Русский"},   {1051, "Slovak"},
    {1053, "Svenska"},   {1054, "ไทย"},       {1055, "Turkish"},
    {1060, "Slovenski"}, {1061, "Eesti"},     {1062, "Latviešu"},
    {1063, "Lietuvių"},  {2052, "简体中文"},  {2070, "Portuguese(PT-PT)"},
    {2074, "Serbian"},   {3076, "简体中文"},  {3082, "Español"},
    {4122, "Hrvatski"},
};

uint16_t lookUp(std::string_view key) {
    for (const TLocaleId& row : kLocaleIds)
        if (row.Locale == key) return row.Id;
    return 0;
}

}  // namespace

std::string SystemLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

uint16_t LanguageIdFromLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]; the code set says nothing about the language.
    std::string_view modifier;
    if (const size_t at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at);
        locale = locale.substr(0, at);
    }
    if (const size_t dot = locale.find('.'); dot != std::string_view::npos) locale = locale.substr(0, dot);
    if (locale.empty() || locale == "C" || locale == "POSIX") return 0;
    const std::string base(locale);
    if (!modifier.empty())
        if (const uint16_t id = lookUp(base + std::string(modifier))) return id;
    // A territory the table does not know is another country's form of the language, which
    // the language table does not list either: 0.
    return lookUp(base);
}

std::string LanguageNameForId(uint16_t id) {
    for (const TIdName& row : kLanguageNames)
        if (row.Id == id) return std::string(row.Name);
    return "English";
}

}  // namespace tidewell::firstrun
