// The explanatory comment blocks of the verbose control file. Every line
// starts with "#"; no line holds a section keyword as a separate word, so
// that the reader passes all of them over.
#pragma once

namespace verbose_text {

extern const char* const title[];
extern const char* const spectrum_information[];
extern const char* const pattern_references[];
extern const char* const fit_control[];
extern const char* const starting_values[];
extern const char* const prior_knowledge[];
extern const char* const line_shape_function[];
extern const char* const extensions[];

}  // namespace verbose_text
