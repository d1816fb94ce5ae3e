/*
 * Turns one record into its JSON text, ended by a newline.
 */
#include "protocol/library/segment_journal.h"

namespace ovist_protocol::library {

std::string journal_line(const Record& record) {
  auto line = json::to_json(record);
  line += '\n';
  return line;
}

}  // namespace ovist_protocol::library
