#pragma once

#include <string>

namespace vesko {

// Decimal digits of an unsigned number of up to 128 bits (byte counts of
// refusals can exceed 64 bits).
inline std::string decimal(unsigned __int128 value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return digits;
}

}  // namespace vesko
