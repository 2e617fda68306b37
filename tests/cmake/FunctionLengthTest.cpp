// Guards the length of the library's functions: no function body in the library sources runs
// past kMaxFunctionLines lines, counted from the first line of its declaration (template header
// included) to the line of its closing brace, both counted. Lambdas inside a function count as
// part of it; a function defined inside a class counts like any other.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestPaths.h"

namespace {
namespace OKAAPI_TEST_UNIT {

namespace fs = std::filesystem;

// Longest function allowed, in lines: above it a function holds more than one step of work and
// reads as several.
constexpr int kMaxFunctionLines = 100;

// The library's source folders.
const std::vector<std::string> kLibraryTops = {"OKAVision", "RIRERI", "OKAAPI", "OKAAPI-Shared"};

// Functions longer than kMaxFunctionLines still to be split, by file and name as the check
// reports them. A long function not listed here fails the check; a listed one leaves the list
// when it is split.
const std::set<std::pair<std::string, std::string>> kLongFunctionsToSplit = {};

struct Function {
  std::string name;  // as written before its parameter list, qualified as written
  int firstLine;     // 1-based line of the declaration's first token
  int lastLine;      // 1-based line of the closing brace
  int lines() const { return lastLine - firstLine + 1; }
};

// `text` with comments, string and character literals and preprocessor lines blanked out
// (newlines kept, so line numbers hold).
std::string CodeOnly(const std::string& text) {
  std::string out = text;
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool lineStart = true;
  auto blank = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to && k < n; ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  while (i < n) {
    const char c = text[i];
    if (c == '\n') {
      lineStart = true;
      ++i;
      continue;
    }
    if (lineStart && c == '#') {
      // A preprocessor line, with its continuations.
      std::size_t end = i;
      while (end < n && !(text[end] == '\n' && text[end - 1] != '\\')) ++end;
      blank(i, end);
      i = end;
      continue;
    }
    if (c != ' ' && c != '\t') lineStart = false;
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      std::size_t end = text.find('\n', i);
      if (end == std::string::npos) end = n;
      blank(i, end);
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      std::size_t end = text.find("*/", i + 2);
      end = end == std::string::npos ? n : end + 2;
      blank(i, end);
      i = end;
    } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) ||
                            text[i - 1] == '_'))) {
      const std::size_t open = text.find('(', i + 2);
      const std::string delimiter = ")" + text.substr(i + 2, open - i - 2) + "\"";
      std::size_t end = text.find(delimiter, open);
      end = end == std::string::npos ? n : end + delimiter.size();
      blank(i + 1, end);
      i = end;
    } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(
                                                         text[i - 1]))))) {
      // A string or character literal (a ' between hex digits separates digits: 1'000).
      std::size_t end = i + 1;
      while (end < n && text[end] != c && text[end] != '\n') end += text[end] == '\\' ? 2 : 1;
      blank(i + 1, end);
      i = end + 1;
    } else {
      ++i;
    }
  }
  return out;
}

bool IsIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The last word of `text` (identifier characters), or "" when it ends otherwise.
std::string LastWord(const std::string& text) {
  std::size_t end = text.find_last_not_of(" \t\n");
  if (end == std::string::npos || !IsIdentifierChar(text[end])) return "";
  std::size_t begin = end;
  while (begin > 0 && IsIdentifierChar(text[begin - 1])) --begin;
  return text.substr(begin, end - begin + 1);
}

bool StartsWithWord(const std::string& text, const std::string& word) {
  const std::size_t begin = text.find_first_not_of(" \t\n");
  return begin != std::string::npos && text.compare(begin, word.size(), word) == 0 &&
         (begin + word.size() == text.size() || !IsIdentifierChar(text[begin + word.size()]));
}

// The declaration `text` (the code of one declaration up to its opening brace) with any template
// headers taken off the front.
std::string WithoutTemplateHeader(std::string text) {
  while (StartsWithWord(text, "template")) {
    const std::size_t open = text.find('<');
    if (open == std::string::npos) break;
    int depth = 0;
    std::size_t k = open;
    for (; k < text.size(); ++k) {
      if (text[k] == '<') ++depth;
      if (text[k] == '>' && --depth == 0) break;
    }
    text = k < text.size() ? text.substr(k + 1) : "";
  }
  return text;
}

// The name before the parameter list of the function declared by `text`, or "" when `text`
// declares no function: the first bracket group at the outer level opened right after a name
// (or after an operator) and not after a keyword that takes brackets.
std::string FunctionName(const std::string& declaration) {
  const std::string text = WithoutTemplateHeader(declaration);
  static const std::set<std::string> kNotNames = {"decltype", "alignas", "sizeof", "noexcept",
                                                  "__attribute__", "__declspec", "alignof"};
  int angle = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '<' && k > 0 && (IsIdentifierChar(text[k - 1]) || text[k - 1] == ' ')) ++angle;
    if (c == '>' && angle > 0) --angle;
    if (c != '(' || angle > 0) continue;
    std::string before = text.substr(0, k);
    const std::size_t op = before.rfind("operator");
    std::size_t begin;
    if (op != std::string::npos && (op == 0 || !IsIdentifierChar(before[op - 1])) &&
        before.find_first_not_of(" \t\n", op + 8) != std::string::npos &&
        !IsIdentifierChar(before[before.find_first_not_of(" \t\n", op + 8)])) {
      begin = op;
    } else {
      const std::string word = LastWord(before);
      if (word.empty() || kNotNames.count(word) != 0) {
        // Skip the bracket group.
        int depth = 0;
        for (; k < text.size(); ++k) {
          if (text[k] == '(') ++depth;
          if (text[k] == ')' && --depth == 0) break;
        }
        continue;
      }
      begin = before.find_last_not_of(" \t\n") + 1 - word.size();
      if (begin > 0 && before[begin - 1] == '~') --begin;
    }
    // Take the qualifiers in front: A::B<C>::name.
    while (begin >= 2 && before.compare(begin - 2, 2, "::") == 0) {
      std::size_t q = begin - 2;
      int depth = 0;
      while (q > 0) {
        const char p = before[q - 1];
        if (p == '>') {
          ++depth;
        } else if (p == '<' && depth > 0) {
          --depth;
        } else if (depth == 0 && !IsIdentifierChar(p)) {
          break;
        }
        --q;
      }
      begin = q;
    }
    std::string name = before.substr(begin);
    name.erase(std::remove_if(name.begin(), name.end(),
                              [](char ch) { return ch == ' ' || ch == '\n' || ch == '\t'; }),
               name.end());
    // operator(): the first bracket group is the operator's name.
    if (LastWord(name) == "operator" && name.size() >= 8 &&
        name.compare(name.size() - 8, 8, "operator") == 0) {
      name += "()";
    }
    return name;
  }
  return "";
}

// Whether the opening brace that ends `declaration` opens a function body: the declaration holds
// a parameter list and the brace follows it, its qualifiers, a trailing return type or a
// constructor's member initialisers; not an initialiser after '='.
bool OpensFunctionBody(const std::string& declaration) {
  const std::size_t last = declaration.find_last_not_of(" \t\n");
  if (last == std::string::npos || FunctionName(declaration).empty()) return false;
  int depth = 0;
  for (char c : WithoutTemplateHeader(declaration)) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == '=' && depth == 0 && declaration.find("operator") == std::string::npos) return false;
  }
  if (declaration[last] == ')') return true;
  static const std::set<std::string> kQualifiers = {"const", "noexcept", "override", "final",
                                                    "mutable", "try", "volatile"};
  const std::string word = LastWord(declaration);
  if (kQualifiers.count(word) != 0) return true;
  if (declaration[last] == '&') return true;
  return declaration.find("->") != std::string::npos;
}

// Whether `declaration` holds a constructor's member initialiser list: a ':' (not '::') right after
// a closing bracket.
bool HasInitialiserList(const std::string& declaration) {
  static const std::regex kInitialisers(R"re(\)\s*(noexcept\s*)?:(?!:))re");
  return std::regex_search(declaration, kInitialisers);
}

// Whether the brace ending `declaration` opens a scope that holds declarations (a namespace, a
// class, a linkage block).
bool OpensDeclarationScope(const std::string& declaration) {
  const std::string text = WithoutTemplateHeader(declaration);
  for (const char* word : {"namespace", "class", "struct", "union", "extern"}) {
    if (StartsWithWord(text, word)) return true;
  }
  return false;
}

// Every function body of the source `text`, with its extent.
std::vector<Function> FunctionsIn(const std::string& text) {
  const std::string code = CodeOnly(text);
  std::vector<Function> functions;
  std::vector<int> lineOf(code.size() + 1, 1);
  for (std::size_t k = 1; k <= code.size(); ++k) lineOf[k] = lineOf[k - 1] + (code[k - 1] == '\n');
  // Declarations start after these characters at a declaration scope.
  std::size_t start = 0;
  auto skipBlock = [&](std::size_t open) {
    int depth = 0;
    for (std::size_t k = open; k < code.size(); ++k) {
      if (code[k] == '{') ++depth;
      if (code[k] == '}' && --depth == 0) return k;
    }
    return code.size() - 1;
  };
  for (std::size_t k = 0; k < code.size(); ++k) {
    const char c = code[k];
    if (c == ';' || c == '}') {
      start = k + 1;
    } else if (c == ':' && (k + 1 >= code.size() || code[k + 1] != ':') &&
               (k == 0 || code[k - 1] != ':')) {
      // An access label ends a declaration; a constructor's initialiser list does not.
      const std::string before = code.substr(start, k - start);
      const std::string word = LastWord(before);
      if ((word == "public" || word == "private" || word == "protected") &&
          before.find_first_not_of(" \t\n") == before.find(word)) {
        start = k + 1;
      }
    } else if (c == '{') {
      const std::string declaration = code.substr(start, k - start);
      if (OpensDeclarationScope(declaration) && !OpensFunctionBody(declaration)) {
        start = k + 1;
        continue;
      }
      // A constructor's member initialiser with braces: `: mA{a}, mB{b} {`.
      const std::size_t last = declaration.find_last_not_of(" \t\n");
      const bool memberInitialiser =
          last != std::string::npos &&
          (IsIdentifierChar(declaration[last]) || declaration[last] == '>') &&
          HasInitialiserList(declaration) && !OpensFunctionBody(declaration);
      const std::size_t close = skipBlock(k);
      if (memberInitialiser) {
        k = close;
        continue;
      }
      if (OpensFunctionBody(declaration) ||
          (HasInitialiserList(declaration) && last != std::string::npos &&
           declaration[last] == '}')) {
        const std::size_t first = start + declaration.find_first_not_of(" \t\n");
        functions.push_back({FunctionName(declaration), lineOf[first], lineOf[close]});
      }
      k = close;
      start = close + 1;
    }
  }
  return functions;
}

std::string LibraryRoot() { return okaapi_test::TestDataDir().parent_path().parent_path().string(); }

struct LongFunction {
  std::string file;
  Function function;
};

std::vector<LongFunction> LongLibraryFunctions(const fs::path& root) {
  std::vector<LongFunction> found;
  for (const std::string& top : kLibraryTops) {
    for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      for (const Function& function : FunctionsIn(text.str())) {
        if (function.lines() > kMaxFunctionLines) {
          found.push_back({fs::relative(entry.path(), root).generic_string(), function});
        }
      }
    }
  }
  return found;
}

TEST(FunctionLengthTest, NoLibraryFunctionIsLongerThanTheLimit) {
  for (const LongFunction& f : LongLibraryFunctions(LibraryRoot())) {
    if (kLongFunctionsToSplit.count({f.file, f.function.name}) != 0) continue;
    ADD_FAILURE() << f.file << ":" << f.function.firstLine << ": " << f.function.name << " has "
                  << f.function.lines() << " lines (at most " << kMaxFunctionLines << ")";
  }
}

// Each listed long function is still there and still long, so a split one leaves the list.
TEST(FunctionLengthTest, EveryListedLongFunctionIsStillLong) {
  const std::vector<LongFunction> found = LongLibraryFunctions(LibraryRoot());
  for (const auto& listed : kLongFunctionsToSplit) {
    const bool present = std::any_of(found.begin(), found.end(), [&](const LongFunction& f) {
      return f.file == listed.first && f.function.name == listed.second;
    });
    EXPECT_TRUE(present) << listed.first << ": " << listed.second
                         << " is no longer than the limit or gone: drop it from the list";
  }
}

// The scanner on the forms a function takes in the sources.
TEST(FunctionLengthTest, ScannerFindsEachFunctionForm) {
  const std::string source = R"src(#include "X.h"
namespace A {
namespace {
constexpr int kTable[] = {1, 2, 3};
struct Local { int x{3}; int get() const { return x; } };
}  // namespace

// A comment with a brace {
template <typename Scalar, int N = 3>
typename Foo<Scalar>::Result Foo<Scalar>::run(int a, int b = 2) const {
  const char* text = "}{";
  char brace = '}';
  auto f = [&](int v) { return v + 1; };
  if (a) {
    return Result{f(a)};
  }
  return Result{};
}

Bar::Bar(int a, std::vector<int> v)
    : mA{a},
      mB(std::move(v)),
      mC{}
{
  start();
}

bool Bar::operator==(const Bar& other) const { return mA == other.mA; }

auto Bar::make() -> std::vector<int> {
  return {};
}

class Baz : public Base<int> {
 public:
  void inlineMember() override {
    work();
  }
 private:
  int mValue = 0;
};

extern "C" {
int CFunction(void) {
#if defined(X)
  return 1;
#else
  return 2;
#endif
}
}
}  // namespace A
)src";
  const std::vector<Function> functions = FunctionsIn(source);
  struct Expected {
    std::string name;
    int firstLine;
    int lastLine;
  };
  const std::vector<Expected> expected = {
      {"get", 5, 5},          {"Foo<Scalar>::run", 9, 18}, {"Bar::Bar", 20, 26},
      {"Bar::operator==", 28, 28}, {"Bar::make", 30, 32},  {"inlineMember", 36, 38},
      {"CFunction", 44, 50},
  };
  ASSERT_EQ(functions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(functions[i].name, expected[i].name) << i;
    EXPECT_EQ(functions[i].firstLine, expected[i].firstLine) << expected[i].name;
    EXPECT_EQ(functions[i].lastLine, expected[i].lastLine) << expected[i].name;
  }
}

// A function one line over the limit is found; one at the limit is not.
TEST(FunctionLengthTest, LimitCountsFromTheDeclarationToTheClosingBrace) {
  for (const int lines : {kMaxFunctionLines, kMaxFunctionLines + 1}) {
    std::string source = "namespace A {\nint Grow(int a,\n         int b) {\n";
    for (int i = 0; i < lines - 3; ++i) source += "  a += b;\n";
    source += "}\n}  // namespace A\n";
    const std::vector<Function> functions = FunctionsIn(source);
    ASSERT_EQ(functions.size(), 1u);
    EXPECT_EQ(functions[0].name, "Grow");
    EXPECT_EQ(functions[0].lines(), lines);
  }
}

}  // namespace OKAAPI_TEST_UNIT
}  // namespace
