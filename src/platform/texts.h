// Every user-visible text is taken by number. Numbers outside the table give an
// empty text, and reports made with an empty text show nothing.
//
// The English table built into the program is the source of every text; the
// installer's message table may translate them (sfx/message_table.h installs
// the translator). Texts are used as printf-style formats by the log
// functions, so a translation is taken only when its % conversions are exactly
// those of the English text; otherwise the English text stays.
#pragma once

#include <cstddef>

// The text of `id`. It lives in one of eight 256-byte buffers used in turn, so
// it stays valid until eight further calls. Single-threaded.
const char* LoadText(int id);

// Translates the zero-terminated `text` in place; `capacity` is the size of its
// buffer. Null: no translation.
typedef void (*TextTranslator)(char* text, size_t capacity);
void SetTextTranslator(TextTranslator translator);

// True when `a` and `b` carry the same printf conversions in the same order,
// each written alike ("%s", "%-8d", a lone '%' at the end counts too); "%%"
// prints a percent sign and is no conversion.
bool SameConversions(const char* a, const char* b);
