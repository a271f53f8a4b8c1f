// The generator refuses a schema it cannot turn into sound classes, naming the file, the line
// and the fault, so that the build stops there; a sound schema gives its files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

// The generator next to this test's sources: <repo>/messages/gen.py.
std::string generator() {
  std::string path = __FILE__;
  for (int up = 0; up < 3; ++up) path.erase(path.rfind('/'));
  return path + "/messages/gen.py";
}

// Runs the generator once over several schemas, each in a folder of its own, in one Python
// process (its start-up dominates the time of a run).
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/messages_gen_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) ADD_FAILURE() << "rm " << dir;
  }

  // Adds a schema of the given sources (module name, text); returns its folder.
  std::string schema(const std::vector<std::pair<std::string, std::string>>& files) {
    const std::string folder = dir + "/" + std::to_string(folders.size());
    mkdir(folder.c_str(), 0700);
    for (const auto& [name, text] : files) std::ofstream(folder + "/" + name + ".asn") << text;
    folders.push_back(folder);
    return folder;
  }

  struct Outcome {
    int status;
    std::string messages;
  };

  // The exit status and the messages of the generator for every schema, in order.
  std::vector<Outcome> run() {
    std::string command =
        "python3 -c '\n"
        "import contextlib, glob, io, os, sys\n"
        "sys.path.insert(0, os.path.dirname(sys.argv[1]))\n"
        "import gen\n"
        "for folder in sys.argv[2:]:\n"
        "    messages = io.StringIO()\n"
        "    with contextlib.redirect_stderr(messages):\n"
        "        sources = sorted(glob.glob(folder + \"/*.asn\"))\n"
        "        status = gen.main([\"--out\", folder + \"/out\"] + sources)\n"
        "    print(status, messages.getvalue().replace(\"\\n\", \" \"))\n"
        "' '" + generator() + "'";
    for (const std::string& folder : folders) command += " '" + folder + "'";
    std::vector<Outcome> outcomes;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return outcomes;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
      std::string line(buffer);
      const std::size_t blank = line.find(' ');
      outcomes.push_back({std::atoi(line.substr(0, blank).c_str()), line.substr(blank + 1)});
    }
    pclose(pipe);
    return outcomes;
  }

  std::string dir;
  std::vector<std::string> folders;
};

std::string module(const std::string& body, const std::string& imports = "") {
  return "A DEFINITIONS AUTOMATIC TAGS ::= BEGIN\n" + imports + body + "END\n";
}

TEST_F(Generator, RefusesFaultySchemas) {
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"undefined reference", module("X ::= SEQUENCE { a Y }\n"),
       "A.asn:2: undefined type 'Y'"},
      {"type defined twice", module("X ::= SEQUENCE { a INTEGER }\nX ::= CHOICE { a NULL }\n"),
       "A.asn:3: type 'X' defined twice"},
      {"component named twice", module("X ::= SEQUENCE {\n a INTEGER,\n a BOOLEAN\n}\n"),
       "A.asn:4: 'a' appears twice in 'X'"},
      {"names equal once hyphens become underscores",
       module("X ::= CHOICE { a-b NULL, a_b NULL }\n"), "give the same C++ name 'a_b'"},
      {"empty range", module("X ::= SEQUENCE { a INTEGER (5..1) }\n"), "empty range (5..1)"},
      {"range wider than a word", module("X ::= SEQUENCE { a INTEGER (-1..4294967295) }\n"),
       "does not fit one 32-bit word"},
      {"import from a module that does not exist",
       module("X ::= SEQUENCE { a Z }\n", "IMPORTS Z FROM B;\n"), "unknown module 'B'"},
      {"unsupported notation", module("X ::= SEQUENCE { a INTEGER DEFAULT 5 }\n"),
       "DEFAULT is not supported"},
      {"a value that could never be built",
       module("X ::= SEQUENCE { a Y }\nY ::= SEQUENCE { b X }\n"),
       "mandatory components form a cycle"},
      {"enumeration value beyond an int", module("X ::= ENUMERATED { a(2147483648) }\n"),
       "does not fit a 32-bit int"},
  };
  for (const Case& c : cases) schema({{"A", c.text}});
  const std::vector<Outcome> outcomes = run();
  ASSERT_EQ(outcomes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(outcomes[i].status, 1);
    EXPECT_NE(outcomes[i].messages.find(cases[i].message), std::string::npos)
        << outcomes[i].messages;
  }
}

TEST_F(Generator, WritesTheFilesOfASoundSchema) {
  const std::string folder = schema(
      {{"A", module("X ::= SEQUENCE { b B-Type OPTIONAL, ... }\n", "IMPORTS B-Type FROM B;\n")},
       {"B", "B DEFINITIONS AUTOMATIC TAGS ::= BEGIN\n"
             "B-Type ::= ENUMERATED { x, y(4), delete }\nEND\n"}});
  const std::vector<Outcome> outcomes = run();
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_EQ(outcomes[0].status, 0) << outcomes[0].messages;
  for (const char* file : {"A.h", "A_decl.h", "A.cpp", "B.h", "B_decl.h", "B.cpp",
                           "test_types.inc"}) {
    EXPECT_TRUE(std::ifstream(folder + "/out/" + file).good()) << file;
  }
  std::ifstream source(folder + "/out/B.cpp");
  const std::string text((std::istreambuf_iterator<char>(source)), {});
  EXPECT_NE(text.find("\"y=4\",\n    \"delete\""), std::string::npos) << text;
  // An item named like a C++ keyword becomes an enumerator with an underscore appended.
  std::ifstream declarations(folder + "/out/B_decl.h");
  const std::string names((std::istreambuf_iterator<char>(declarations)), {});
  EXPECT_NE(names.find("delete_ = 5,"), std::string::npos) << names;
}

}  // namespace
