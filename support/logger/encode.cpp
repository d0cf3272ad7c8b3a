#include "support/logger/encode.h"

#include "support/localtime.h"

#include <cstdio>
#include <ctime>

namespace logger {

namespace {

using Json = nlohmann::ordered_json;

// Invalid UTF-8 in a message must not throw out of a log call.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void appendQuoted(std::string& out, std::string_view text) { out += dump(Json(text)); }

// Writes value with a blank after every colon and comma between members; the
// blanks are added here, never inside strings, which the JSON writer escapes.
void appendSpaced(std::string& out, const Json& value) {
  if (value.is_object()) {
    out += '{';
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it != value.begin()) out += ", ";
      appendQuoted(out, it.key());
      out += ": ";
      appendSpaced(out, it.value());
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it != value.begin()) out += ", ";
      appendSpaced(out, *it);
    }
    out += ']';
  } else {
    out += dump(value);
  }
}

std::string_view colour(Level level) {
  switch (level) {
    case Level::Debug:
      return "35";
    case Level::Info:
      return "34";
    case Level::Warn:
      return "33";
    default:
      return "31";
  }
}

// sd-daemon's levels: 3 error, 4 warning, 6 info, 7 debug.
char journalPriority(Level level) {
  switch (level) {
    case Level::Debug:
      return '7';
    case Level::Info:
      return '6';
    case Level::Warn:
      return '4';
    default:
      return '3';
  }
}

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point when) { return support::LocalMillis(when, ' ', ':'); }

std::string EncodeJson(const Entry& entry) {
  // Fields are appended one by one (not through a JSON object) so their order and
  // any repeated key survive as given.
  std::string out = "{\"level\":";
  appendQuoted(out, LevelName(entry.level));
  out += ",\"time\":";
  appendQuoted(out, entry.time);
  out += ",\"line\":";
  appendQuoted(out, entry.location);
  out += ",\"func\":";
  appendQuoted(out, entry.func);
  out += ",\"msg\":";
  appendQuoted(out, entry.msg);
  for (const auto& field : entry.fields) {
    out += ',';
    appendQuoted(out, field.key);
    out += ':';
    out += dump(field.value);
  }
  out += "}\n";
  return out;
}

std::string EncodeConsole(const Entry& entry, bool coloured, bool priority) {
  std::string out;
  if (priority) {
    out += '<';
    out += journalPriority(entry.level);
    out += '>';
  }
  out += entry.time;
  out += '\t';
  if (coloured) {
    out += "\x1b[";
    out += colour(entry.level);
    out += 'm';
  }
  out += LevelName(entry.level);
  out += coloured ? "\x1b[0m\t" : "\t";
  out += entry.location;
  out += '\t';
  out += entry.func;
  out += '\t';
  out += entry.msg;
  if (!entry.fields.empty()) {
    out += "\t{";
    for (std::size_t i = 0; i < entry.fields.size(); ++i) {
      if (i > 0) out += ", ";
      appendQuoted(out, entry.fields[i].key);
      out += ": ";
      appendSpaced(out, entry.fields[i].value);
    }
    out += '}';
  }
  out += '\n';
  return out;
}

}  // namespace logger
