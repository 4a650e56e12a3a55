// cli_test_support.h - running the built stratus-xml and reading what it wrote.
#ifndef STRATUS_TESTS_CLI_CLI_TEST_SUPPORT_H_
#define STRATUS_TESTS_CLI_CLI_TEST_SUPPORT_H_

#include <libpq-fe.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/temp_dir.h"

namespace cli_test {

inline const std::string kProgram = std::string(STRATUS_BINARY_DIR) + "/cli/stratus-xml";

struct Result {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs stratus-xml with `args` in folder `dir` (standard input from `input` when given;
// `environment` as NAME=VALUE settings added to its environment), and waits for it to end.
inline Result RunProgram(const fixtures::TempDir& dir, const std::vector<std::string>& args,
                         const std::string& input = {},
                         const std::vector<std::string>& environment = {}) {
  const std::string out = dir.Path("run.out"), err = dir.Path("run.err"),
                    in = dir.Path("run.in");
  fixtures::WriteFile(in, input);
  std::string command = "cd " + Quote(dir.path().string()) + " &&";
  if (!environment.empty()) command += " env";
  for (const std::string& setting : environment) command += " " + Quote(setting);
  command += " " + Quote(kProgram);
  for (const std::string& arg : args) command += " " + Quote(arg);
  command += " <" + Quote(in) + " >" + Quote(out) + " 2>" + Quote(err);
  const int status = std::system(command.c_str());
  Result result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = fixtures::ReadFile(out);
  result.err = fixtures::ReadFile(err);
  return result;
}

// Runs a shell command (zip, unzip, sqlite3) in `dir`; its standard output, or "" with
// `ok` false when it fails.
inline std::string Shell(const fixtures::TempDir& dir, const std::string& command,
                         bool* ok = nullptr) {
  const std::string out = dir.Path("shell.out");
  const int status = std::system(("cd " + Quote(dir.path().string()) + " && " + command + " >" +
                                  Quote(out) + " 2>/dev/null")
                                     .c_str());
  if (ok != nullptr) *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return fixtures::ReadFile(out);
}

// One record as libxml2 reads it: "path" -> values in document order, where the path of an
// attribute of the record is "@name" and of a nested element "group/name".
using Record = std::map<std::string, std::vector<std::string>>;

inline void CollectRecord(xmlNode* element, const std::string& prefix, Record& record) {
  for (xmlAttr* a = element->properties; a != nullptr; a = a->next) {
    xmlChar* value = xmlNodeListGetString(element->doc, a->children, 1);
    const std::string name = reinterpret_cast<const char*>(a->name);
    // Attributes of the record and elements of the same name are the same field.
    record[prefix + name].push_back(value != nullptr ? reinterpret_cast<char*>(value) : "");
    xmlFree(value);
  }
  for (xmlNode* child = element->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    bool nested = false;
    for (xmlNode* c = child->children; c != nullptr; c = c->next) {
      nested = nested || c->type == XML_ELEMENT_NODE;
    }
    const std::string name = prefix + reinterpret_cast<const char*>(child->name);
    if (nested) {
      CollectRecord(child, name + "/", record);
    } else {
      xmlChar* value = xmlNodeGetContent(child);
      record[name].push_back(value != nullptr ? reinterpret_cast<char*>(value) : "");
      xmlFree(value);
    }
  }
}

struct Parsed {
  bool well_formed = false;
  std::string root;
  std::vector<Record> records;
};

// Parses `text` strictly (namespaces included) with libxml2 and collects the elements named `record` (at any
// depth) as records.
inline Parsed ParseRecords(const std::string& text, const std::string& record) {
  Parsed parsed;
  xmlParserCtxt* context = xmlNewParserCtxt();
  xmlDoc* doc = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr,
                                  nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Namespace well-formedness too: every prefix declared.
  parsed.well_formed = doc != nullptr && context->wellFormed && context->nsWellFormed;
  xmlFreeParserCtxt(context);
  if (doc == nullptr) return parsed;
  xmlNode* root = xmlDocGetRootElement(doc);
  parsed.root = reinterpret_cast<const char*>(root->name);
  std::vector<xmlNode*> todo{root};
  while (!todo.empty()) {
    xmlNode* node = todo.back();
    todo.pop_back();
    if (record == reinterpret_cast<const char*>(node->name)) {
      parsed.records.emplace_back();
      CollectRecord(node, "", parsed.records.back());
      continue;
    }
    std::vector<xmlNode*> children;
    for (xmlNode* c = node->children; c != nullptr; c = c->next) {
      if (c->type == XML_ELEMENT_NODE) children.push_back(c);
    }
    todo.insert(todo.end(), children.rbegin(), children.rend());
  }
  xmlFreeDoc(doc);
  return parsed;
}

// Rows of an SQLite query, one line each ('|' between columns), read by the sqlite3 shell.
inline std::string Query(const fixtures::TempDir& dir, const std::string& db,
                         const std::string& sql) {
  return Shell(dir, "sqlite3 " + Quote(db) + " " + Quote(sql));
}

// Rows of a query on a PostgreSQL database (by its URI), in the sqlite3 shell's form: one
// line each, '|' between columns, NULL as nothing; the server's message when it fails.
inline std::string PgQuery(const std::string& uri, const std::string& sql) {
  PGconn* conn = PQconnectdb(uri.c_str());
  std::string rows;
  if (PQstatus(conn) != CONNECTION_OK) {
    rows = std::string("connection failed: ") + PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      rows = std::string("query failed: ") + PQresultErrorMessage(result);
    } else {
      for (int row = 0; row < PQntuples(result); ++row) {
        for (int column = 0; column < PQnfields(result); ++column) {
          if (column > 0) rows += '|';
          rows += PQgetvalue(result, row, column);
        }
        rows += '\n';
      }
    }
    PQclear(result);
  }
  PQfinish(conn);
  return rows;
}

}  // namespace cli_test

#endif  // STRATUS_TESTS_CLI_CLI_TEST_SUPPORT_H_
