// The help overview (topic 9), printed by "molvane -h", exactly as the
// program must print it.
#pragma once

namespace testsupport {

// The adjacent literals join into one string that has to match byte for byte, so the space after
// the row of slashes, the run of newlines around the title and the empty line at the end all
// count. The table lists topics 0 to 8 and has no row for the overview itself. The constant is a
// plain pointer, so a comparison has to go through std::string or strcmp: == between two char
// pointers compares addresses.
inline constexpr const char* help_overview =
    "-----------------------------------------------------------------------\n"
    "///////////////////////////molvane help/////////////////////////////// \n"
    "-----------------------------------------------------------------------\n"
    "\n\n\nOverview help: \n\n"
    "-----------------------------------------------------------------------\n"
    "|    if you enter        |    molvane responds with help on           |\n"
    "-----------------------------------------------------------------------\n"
    "| {prompt} molvane -h 0  |  about molvane                             |\n"
    "| {prompt} molvane -h 1  |  general program characteristics           |\n"
    "| {prompt} molvane -h 2  |  input data file format                    |\n"
    "| {prompt} molvane -h 3  |  starting value and fitcontrol file format |\n"
    "| {prompt} molvane -h 4  |  description of output compact.par file    |\n"
    "| {prompt} molvane -h 5  |  description of output .exl file           |\n"
    "| {prompt} molvane -h 6  |  description of all binary output files    |\n"
    "| {prompt} molvane -h 7  |  description of used minimization routines |\n"
    "| {prompt} molvane -h 8  |  description on the usage of patterns      |\n"
    "-----------------------------------------------------------------------\n\n";

}  // namespace testsupport
