/*
 * Renders a catalogue message as its bracketed code-and-text line, the format string that Logger
 * fills.
 */
#include "OKAAPI/Private/LogMessage.h"

namespace TALVIQ {

std::string formatLogMessage(const LogMessage& message) {
  const char letter = message.level == 1 ? 'I' : (message.level == 2 ? 'W' : 'E');
  std::string rendered;
  // The 16 covers the three brackets, the space, the letter and up to ten code digits.
  rendered.reserve(message.text.size() + 16);
  rendered += '[';
  rendered += letter;
  rendered += std::to_string(message.code);
  rendered += "] [";
  rendered += message.text;
  rendered += ']';
  return rendered;
}

}  // namespace TALVIQ
