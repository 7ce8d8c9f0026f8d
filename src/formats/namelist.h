// Fortran namelist groups as LCModel writes them in its text files:
//   $NAME KEY=VALUE, KEY='text', KEY=1.0 2.0 $END
// over one or more lines ("&NAME" and "/" or "&END" are read too), and the
// free-format numbers that follow them.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct NamelistGroup {
  std::string name;                           // upper case, without '$'
  std::map<std::string, std::string> values;  // KEY (upper case) -> value text, quotes removed
  int line = 0;                               // line of the group's first word
};

// Reads the group that starts at or after `pos` (skipping blank space
// only). On success `pos` stands after its end word. False with a reason
// (naming the line) when no group starts there or it does not end.
bool read_namelist_group(const std::string& text, std::size_t& pos, NamelistGroup& group, std::string& error);

// True when a group word ('$' or '&' followed by a letter) is the next
// thing after blank space from `pos`.
bool namelist_group_follows(const std::string& text, std::size_t pos);

// Line of the first character after blank space from `pos`.
int line_after_space(const std::string& text, std::size_t pos);

// A value as a finite number (Fortran exponents D and d read as E).
bool namelist_number(const std::string& value, double& v);

// Reads free-format numbers from `pos` until the text ends or a group word
// starts; numbers that touch ("1.0E+00-2.0E+00", as fixed-width Fortran
// formats write them) are split. False with a reason naming the line of a
// word that is not a finite number. `max_count` bounds the numbers read
// (reading more is an error); `pos` stands where reading stopped.
bool read_free_numbers(const std::string& text, std::size_t& pos, std::vector<double>& out, std::size_t max_count,
                       std::string& error);
