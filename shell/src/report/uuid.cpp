/*
 * Generates a random UUID and returns it as its 36-character lowercase text form.
 */
#include <uuid/uuid.h>

#include "shell/report/report.hpp"

namespace shell::report {

std::string new_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace shell::report
