// Every user-visible text is taken by number. Numbers outside the table give an
// empty text, and reports made with an empty text show nothing.
#pragma once

const char* LoadText(int id);
