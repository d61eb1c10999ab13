// The few functions of libc++'s compiled library that the addon uses, since
// only libc++'s headers are linked in: std::to_string for status texts.
#include <string>

_LIBCPP_BEGIN_NAMESPACE_STD

string to_string(int value) {
  char digits[12];  // "-2147483648" and its terminator
  char* end = digits + sizeof digits;
  char* first = end;
  // Unsigned arithmetic, so that the most negative value negates without overflow.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *--first = '-';
  return string(first, end);
}

_LIBCPP_END_NAMESPACE_STD
