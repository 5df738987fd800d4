#ifndef NORV_NUMBERFIELDS_H
#define NORV_NUMBERFIELDS_H

#include <string_view>

// Number parsing of slice-file fields, with exactly the results of
// QString::toInt (base 10) and QString::toDouble, which read in the C
// locale; a field they reject reads as 0 (toDouble gives an infinity on
// overflow, and so does this). The common shapes are parsed directly from
// the bytes; every other field goes through the toolkit's own conversion.

int fieldToInt(std::string_view field);
double fieldToDouble(std::string_view field);

#endif
