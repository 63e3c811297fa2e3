// The window's texts in ten languages: language code to (text key to text).
// English holds every key; the other languages hold a subset, and the place
// of use gives the text shown where a language lacks a key.
#pragma once

#include "settings/text_table.h"

namespace talmyr {

extern const Translations TRANSLATIONS;

}  // namespace talmyr
