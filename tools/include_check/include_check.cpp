// Include check: reads the component list the configure step writes (one
// line per library: name, source folder, public dependencies, test
// dependencies, private dependencies) and walks every source and header of
// every component. Each quoted include is resolved as the compiler would
// (beside the file, then src/, then the repository root); when it lands in
// another component, that component must be reachable: one of the
// includer's own dependencies (public or private; for test code also the
// test dependencies and the component itself), or anything those export
// through their public dependencies. A component's private headers (named
// *_internal.h, or in a folder named internal) are its own: no other
// component includes them. Prints one line per stray include and exits 1
// when any.
//
// With --layers <file> it also checks the layer order the file gives: an
// include, or a library dependency, that reaches a higher layer fails unless
// the file allows that reach by name (see layers.txt beside this file).
//
// Every header of a component carries the one include-guard style:
// ZANVIL_ and its path below src/ (or below the root elsewhere), upper-cased
// with every other character an underscore, and a trailing underscore.
//
// The layer file also names the folders of our own code (`own`): there a
// data member in the game's `m` style (mName) fails, as do those in any
// testing/ folder or *_testutil file, unless the file is listed as holding
// classes of the game (`game-class`). Members of our own use name_.
//
// With --suggest-private it instead lists, per component, the public
// dependencies that none of its headers includes: those only its .cpp files
// use, so they can be private.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The layer table: ranks of folders and the upward reaches allowed.
struct Layers {
  struct Rank {
    std::string folder;
    int rank;
  };
  struct Allow {
    std::string from, to;
    bool tests_only;
  };
  std::vector<Rank> ranks;
  std::vector<Allow> allows;
  std::vector<std::string> own;           // folders of our own code
  std::vector<std::string> game_classes;  // files there that hold the game's classes
  bool loaded = false;

  static bool Under(const std::string& path, const std::string& folder) {
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
  }
  // The rank of the longest listed folder holding `path` (relative to the
  // repository root), with that folder; -1 when none holds it.
  std::pair<int, std::string> RankOf(const std::string& path) const {
    std::pair<int, std::string> best{-1, ""};
    for (const Rank& r : ranks) {
      if (Under(path, r.folder) && r.folder.size() >= best.second.size()) best = {r.rank, r.folder};
    }
    return best;
  }
  // Empty when `from` may reach `to`, else why not.
  std::string Check(const std::string& from, const std::string& to, bool test) const {
    const auto a = RankOf(from), b = RankOf(to);
    if (a.first < 0 || b.first < 0 || b.first <= a.first) return "";
    for (const Allow& allow : allows) {
      if ((test || !allow.tests_only) && Under(from, allow.from) && Under(to, allow.to)) return "";
    }
    return b.second + " (layer " + std::to_string(b.first) + ") sits above " + a.second + " (layer " +
           std::to_string(a.first) + ")";
  }
  // Our own code keeps name_ members: its folders, testing/ folders and
  // *_testutil files, less the files listed as holding the game's classes.
  bool IsOwnCode(const std::string& path) const {
    for (const std::string& file : game_classes) {
      if (path == file) return false;
    }
    const std::string stem = fs::path(path).stem().string();
    if (path.find("/testing/") != std::string::npos || stem.find("_testutil") != std::string::npos)
      return true;
    for (const std::string& folder : own) {
      if (Under(path, folder)) return true;
    }
    return false;
  }
  bool Read(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      std::stringstream words(line);
      std::string kind, a, b;
      if (!(words >> kind)) continue;
      words >> a >> b;
      if (kind == "rank" && !b.empty()) {
        ranks.push_back({b, std::stoi(a)});
      } else if ((kind == "allow" || kind == "allow-test") && !b.empty()) {
        allows.push_back({a, b, kind == "allow-test"});
      } else if (kind == "own" && !a.empty() && b.empty()) {
        own.push_back(a);
      } else if (kind == "game-class" && !a.empty() && b.empty()) {
        game_classes.push_back(a);
      } else {
        std::cerr << "include_check: " << path << ": cannot read \"" << line << "\"\n";
        return false;
      }
    }
    loaded = true;
    return true;
  }
};

struct Component {
  std::string name;
  fs::path dir;
  std::vector<std::string> deps;
  std::vector<std::string> test_deps;
  std::vector<std::string> private_deps;
};

// Lines that declare a data member (or variable) named in the game's m
// style: "  Type mName = value;", "  Type* mName[4];".
std::vector<std::pair<int, std::string>> GameStyleMembers(const fs::path& file) {
  static const std::regex kMember(
      R"(^\s+(?!return\b|delete\b|throw\b)[A-Za-z_][\w:<>,*&\s]*[\s*&](m[A-Z]\w*)\s*(\[[^\]]*\]\s*)*)"
      R"((=[^;]*|\{[^;]*\})?;\s*(//.*)?$)");
  std::vector<std::pair<int, std::string>> out;
  std::ifstream in(file);
  std::string line;
  std::smatch match;
  for (int number = 1; std::getline(in, line); ++number) {
    if (std::regex_match(line, match, kMember)) out.emplace_back(number, match[1].str());
  }
  return out;
}

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

bool IsTestFile(const fs::path& path) {
  const std::string stem = path.stem().string();
  auto ends_with = [&](const std::string& tail) {
    return stem.size() >= tail.size() && stem.compare(stem.size() - tail.size(), tail.size(), tail) == 0;
  };
  return ends_with("_test") || ends_with("_testutil");
}

std::vector<std::string> QuotedIncludes(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') continue;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) continue;
    const size_t open = line.find('"', at + 7);
    if (open == std::string::npos) continue;
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos) continue;
    out.push_back(line.substr(open + 1, close - open - 1));
  }
  return out;
}

std::string ExpectedGuard(const std::string& relative) {
  std::string below = relative.compare(0, 4, "src/") == 0 ? relative.substr(4) : relative;
  std::string guard = "ZANVIL_";
  for (char ch : below) guard += std::isalnum(static_cast<unsigned char>(ch)) ? std::toupper(ch) : '_';
  return guard + "_";
}

bool HasGuard(const fs::path& file, const std::string& guard) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("#ifndef " + guard + "\n#define " + guard + "\n") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const bool suggest = argc == 4 && std::string(argv[1]) == "--suggest-private";
  Layers layers;
  if (argc == 5 && std::string(argv[1]) == "--layers") {
    if (!layers.Read(argv[2])) {
      std::cerr << "include_check: cannot read the layer table " << argv[2] << "\n";
      return 2;
    }
  } else if (argc != 3 && !suggest) {
    std::cerr << "usage: include_check [--suggest-private | --layers <layers.txt>] <components.tsv> "
                 "<repository root>\n";
    return 2;
  }
  const char* list_path = argv[argc - 2];
  const fs::path root = fs::weakly_canonical(argv[argc - 1]);
  std::ifstream list(list_path);
  if (!list) {
    std::cerr << "include_check: cannot read " << list_path << "\n";
    return 2;
  }
  std::map<std::string, Component> components;
  std::string line;
  while (std::getline(list, line)) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    fields.resize(5);
    if (fields[0].empty()) continue;
    Component c{fields[0], fs::weakly_canonical(fields[1]), SplitCommas(fields[2]), SplitCommas(fields[3]),
                SplitCommas(fields[4])};
    components[c.name] = c;
  }
  if (components.empty()) {
    std::cerr << "include_check: no components listed in " << list_path << "\n";
    return 2;
  }

  // The deepest component folder holding a path owns it.
  auto owner = [&](const fs::path& path) -> const Component* {
    const Component* best = nullptr;
    size_t best_len = 0;
    const std::string p = path.string();
    for (const auto& [name, c] : components) {
      const std::string d = c.dir.string() + "/";
      if (p.compare(0, d.size(), d) == 0 && d.size() > best_len) {
        best = &c;
        best_len = d.size();
      }
    }
    return best;
  };
  // The direct dependencies and what they export publicly.
  auto closure = [&](std::vector<std::string> start) {
    std::set<std::string> seen;
    while (!start.empty()) {
      const std::string name = start.back();
      start.pop_back();
      if (!seen.insert(name).second) continue;
      auto it = components.find(name);
      if (it == components.end()) continue;
      start.insert(start.end(), it->second.deps.begin(), it->second.deps.end());
    }
    return seen;
  };

  auto rel = [&](const fs::path& p) { return fs::relative(p, root).generic_string(); };
  int stray = 0;
  size_t files = 0;
  // Library dependencies may not reach up either, tests' included.
  if (layers.loaded) {
    for (const auto& [name, c] : components) {
      auto check = [&](const std::vector<std::string>& deps, bool test, const char* kind) {
        for (const std::string& dep : deps) {
          auto it = components.find(dep);
          if (it == components.end()) continue;
          const std::string why = layers.Check(rel(c.dir), rel(it->second.dir), test);
          if (!why.empty()) {
            std::cout << rel(c.dir) << ": " << name << " names " << dep << " in its " << kind << ": " << why
                      << "\n";
            ++stray;
          }
        }
      };
      check(c.deps, false, "DEPS");
      check(c.private_deps, false, "PRIVATE_DEPS");
      check(c.test_deps, true, "TEST_DEPS");
    }
  }
  for (const auto& [name, c] : components) {
    std::vector<std::string> own = c.deps;
    own.insert(own.end(), c.private_deps.begin(), c.private_deps.end());
    const std::set<std::string> lib_reach = closure(own);
    std::set<std::string> used_by_headers;
    std::vector<std::string> test_start = own;
    test_start.insert(test_start.end(), c.test_deps.begin(), c.test_deps.end());
    test_start.push_back(c.name);
    const std::set<std::string> test_reach = closure(test_start);
    for (const auto& entry : fs::recursive_directory_iterator(c.dir)) {
      if (!entry.is_regular_file()) continue;
      const fs::path file = entry.path();
      const std::string ext = file.extension().string();
      if (ext != ".h" && ext != ".cpp" && ext != ".c" && ext != ".inc") continue;
      if (owner(file) != &c) continue;  // a sub-component's own file
      ++files;
      if (ext == ".h" && !suggest && !HasGuard(file, ExpectedGuard(rel(file)))) {
        std::cout << rel(file) << ": its include guard is not " << ExpectedGuard(rel(file)) << "\n";
        ++stray;
      }
      if (layers.loaded && !suggest && layers.IsOwnCode(rel(file))) {
        for (const auto& [number, member] : GameStyleMembers(file)) {
          std::cout << rel(file) << ":" << number << ": " << member
                    << " takes the game's m style in our own code (use a name_ member)\n";
          ++stray;
        }
      }
      const bool test = IsTestFile(file);
      for (const std::string& inc : QuotedIncludes(file)) {
        fs::path target;
        for (const fs::path& base : {file.parent_path(), root / "src", root}) {
          if (fs::exists(base / inc)) {
            target = fs::weakly_canonical(base / inc);
            break;
          }
        }
        if (target.empty()) continue;  // generated or outside the tree
        if (layers.loaded) {
          const std::string why = layers.Check(rel(file), rel(target), test);
          if (!why.empty()) {
            std::cout << rel(file) << ": includes \"" << inc << "\": " << why << "\n";
            ++stray;
          }
        }
        const Component* to = owner(target);
        if (to == nullptr || to == &c) continue;
        if (ext == ".h" && !test) used_by_headers.insert(to->name);
        const std::string stem = target.stem().string();
        const bool internal = target.parent_path().filename() == "internal" ||
                              (stem.size() > 9 && stem.compare(stem.size() - 9, 9, "_internal") == 0);
        if (internal) {
          std::cout << fs::relative(file, root).string() << ": includes \"" << inc
                    << "\", a private header of " << to->name << "\n";
          ++stray;
          continue;
        }
        const std::set<std::string>& reach = test ? test_reach : lib_reach;
        if (reach.count(to->name) == 0) {
          std::cout << fs::relative(file, root).string() << ": includes \"" << inc << "\" of " << to->name
                    << ", which " << c.name << (test ? "'s tests do" : " does") << " not depend on\n";
          ++stray;
        }
      }
    }
    if (suggest) {
      std::string movable;
      for (const std::string& dep : c.deps) {
        // A dependency kept public because a header includes something it
        // exports stays public as well.
        bool needed = used_by_headers.count(dep) != 0;
        for (const std::string& used : used_by_headers) {
          needed = needed || (closure({dep}).count(used) != 0 &&
                              std::find(c.deps.begin(), c.deps.end(), used) == c.deps.end());
        }
        if (!needed) movable += " " + dep;
      }
      if (!movable.empty()) std::cout << "private " << c.name << ":" << movable << "\n";
    }
  }
  std::cout << "include_check: " << files << " files of " << components.size() << " components, " << stray
            << " stray include(s)\n";
  return stray == 0 ? 0 : 1;
}
