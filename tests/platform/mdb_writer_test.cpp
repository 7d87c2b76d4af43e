// The writer's files as mdbtools' own commands see them, its command line,
// and the descriptions it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "platform/mdb_test_support.h"

namespace tktsrv {
namespace {

using ::testing::HasSubstr;
using namespace tktsrv::testing;
using nlohmann::json;

// status is the command's exit code, or -1 when popen failed or the command did not exit normally.
// out holds stdout and stderr together.
struct CommandResult {
    int status = -1;
    std::string out;
};

CommandResult run(const std::string& command) {
    CommandResult r;
    // Appending 2>&1 sends stderr into the same pipe, so error messages end up in out where tests
    // can match them.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = ::pclose(p);
    // pclose returns a wait status. A command killed by a signal has no exit code, so it maps to
    // -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string quote(const std::string& s) {
    // Single quotes make the shell pass a path with spaces or $ as one word.
    return "'" + s + "'";
}

const std::string kWriter = std::string(TKTSRV_BINARY_DIR) + "/tools/mdb-writer/tktsrv-mdb-writer";

bool have_mdbtools() {
    // command -v exits 0 only when mdb-export is on PATH. Its presence stands in for all the
    // mdbtools commands these tests run.
    return run("command -v mdb-export").status == 0;
}

TEST(MdbWriterTool, OutputOpensInMdbtoolsCommands) {
    if (!have_mdbtools())
        GTEST_SKIP() << "mdbtools commands not installed";
    TempDir dir;
    std::string db = dir.file("companies.mdb");
    CommandResult w =
        run(quote(kWriter) + " " +
            quote(std::string(TKTSRV_SOURCE_DIR) + "/tests/fixtures/mdb_companies.json") + " " +
            quote(db));
    // On failure the writer's merged output is printed, which shows why a fixture was refused.
    ASSERT_EQ(w.status, 0) << w.out;

    EXPECT_EQ(run("mdb-ver " + quote(db)).out, "JET4\n");
    // With -1, mdb-tables prints one table name per line.
    EXPECT_EQ(run("mdb-tables -1 " + quote(db)).out, "CompanyNames\nVacia\n");
    CommandResult exp = run("mdb-export " + quote(db) + " CompanyNames");
    ASSERT_EQ(exp.status, 0) << exp.out;
    // Rows come out in the fixture's order, not sorted by number. Text is quoted and numbers are
    // not. Missing values are bare commas, so the row without a CompanyRecordNUM starts with a
    // comma.
    EXPECT_EQ(exp.out,
              "CompanyRecordNUM,CompanyName,FiscalID,CoNa5,CoNa4,CoNa3,CoNa2,CoNa1\n"
              "10,\"Diez S.A.\",\"30-71000010-1\",,,,,\"Linea 1\"\n"
              "2,\"Dos S.R.L.\",\"30-71000002-2\",,,,,\n"
              ",\"Sin numero\",,,,,,\n"
              "33,\"Treinta y tres\",\"20-33000033-3\",\"L5\",\"L4\",\"L3\",\"L2\",\"L1\"\n"
              "3,\"Tres S.A.\",\"30-71000003-3\",,,,,\n");
}

TEST(MdbWriterTool, TypesAndPropertiesAsMdbtoolsReadThem) {
    if (!have_mdbtools())
        GTEST_SKIP() << "mdbtools commands not installed";
    TempDir dir;
    json d = fixture("mdb_types.json");
    // Two properties are added to the first column before writing. The accented Description checks
    // that property text survives intact, and the mdb-prop check below matches it under Texto.
    d["tables"][0]["columns"][0]["properties"] = {{"ColumnWidth", 1500}, {"Description", "Razón"}};
    std::string db = make_db(dir, d);
    // -T fixes the date format, so the stored leap-day datetime prints as 2024-02-29 23:59:58.
    CommandResult exp = run("mdb-export -T '%Y-%m-%d %H:%M:%S' " + quote(db) + " Tipos");
    ASSERT_EQ(exp.status, 0) << exp.out;
    // The values sit at type limits: 2147483647 is the largest long, -32768 the smallest integer,
    // and -12345.6789 uses all four currency decimals.
    EXPECT_THAT(exp.out,
                HasSubstr("\"Bowling Sur S.A.\",\"corto\",2147483647,-32768,3.25,-12345.6789,1,"
                          "\"2024-02-29 23:59:58\",255,0.5,"));
    // The second row swaps the extremes to -2147483648 and 32767. Its text includes characters
    // outside Latin-1, such as € and curly quotes.
    EXPECT_THAT(exp.out, HasSubstr("\"Ñandú € “x”\",\"Año 2024: ñ\",-2147483648,32767,"));
    CommandResult prop = run("mdb-prop " + quote(db) + " Tipos");
    EXPECT_THAT(prop.out, HasSubstr("name: Texto\n"));
    EXPECT_THAT(prop.out, HasSubstr("\tColumnWidth: 1500\n"));
    EXPECT_THAT(prop.out, HasSubstr("\tDescription: Razón\n"));
}

TEST(MdbWriterTool, ColumnWidthWrittenByTheEngineShowsInMdbProp) {
    if (!have_mdbtools())
        GTEST_SKIP() << "mdbtools commands not installed";
    TempDir dir;
    std::string db = make_db(dir, fixture("mdb_computers.json"));
    std::string before = run("mdb-export " + quote(db) + " ConAncho").out;
    // The fixture already gives FTPFieldMonitor a ColumnWidth of 1440, so the engine below
    // overwrites a value the writer stored.
    EXPECT_THAT(run("mdb-prop " + quote(db) + " ConAncho").out,
                HasSubstr("name: FTPFieldMonitor\n\tColumnWidth: 1440\n"));
    {
        auto d = open_db(db, "pw", false);
        auto rs = d->open_table("ConAncho", kDenyRead);
        rs->field("FTPFieldMonitor")
            .set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
        rs->field("MaquinaActiva").set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
    }
    CommandResult prop = run("mdb-prop " + quote(db) + " ConAncho");
    EXPECT_THAT(prop.out, HasSubstr("name: FTPFieldMonitor\n\tColumnWidth: 0\n"));
    EXPECT_THAT(prop.out, HasSubstr("name: MaquinaActiva\n\tColumnWidth: 0\n"));
    // Changing properties must leave the exported rows and the table list exactly as they were.
    EXPECT_EQ(run("mdb-export " + quote(db) + " ConAncho").out, before);
    EXPECT_EQ(run("mdb-tables -1 " + quote(db)).out,
              "SinPropiedades\nConDescripcion\nEnLinea\nConAncho\n");
}

TEST(MdbWriterTool, CommandLine) {
    CommandResult help = run(quote(kWriter) + " --help");
    EXPECT_EQ(help.status, 0);
    // --help must exit 0 and name the argument the writer expects.
    EXPECT_THAT(help.out, HasSubstr("DESCRIPTION.json"));

    TempDir dir;
    // The description is valid JSON, but money is not a type the writer knows.
    write_bytes(dir.file("bad.json"),
                "{\"tables\": [{\"name\": \"T\", \"columns\": "
                "[{\"name\": \"A\", \"type\": \"money\"}]}]}");
    CommandResult bad =
        run(quote(kWriter) + " " + quote(dir.file("bad.json")) + " " + quote(dir.file("x.mdb")));
    EXPECT_EQ(bad.status, 1);
    EXPECT_THAT(bad.out, HasSubstr("table 'T', column 'A': unknown type 'money'"));
    // A refused description must leave no partial .mdb file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.mdb")));

    // A JSON parse failure must also exit with status 1.
    write_bytes(dir.file("broken.json"), "{\"tables\": [");
    EXPECT_EQ(
        run(quote(kWriter) + " " + quote(dir.file("broken.json")) + " " + quote(dir.file("x.mdb")))
            .status,
        1);
    // With no arguments, only a non-zero status is required.
    EXPECT_NE(run(quote(kWriter)).status, 0);
}

TEST(MdbWriter, RefusesDescriptionsItCannotWrite) {
    // Builds a rows array holding a single row with the given values.
    auto rows = [](std::initializer_list<json> values) {
        json r = json::array();
        r.push_back(json::array());
        for (const auto& v : values) r[0].push_back(v);
        return r;
    };
    auto table = [](json columns, json rows) {
        return json{{"tables", {{{"name", "T"}, {"columns", columns}, {"rows", rows}}}}};
    };
    json text5 = {{{"name", "A"}, {"type", "text"}, {"size", 5}}};
    // Each case pairs a bad description with a substring of the expected message. Messages name
    // the row index and the column, for example "123456" is six characters against size 5, and
    // {"a","b"} gives two values for a one-column table.
    struct Case {
        json description;
        std::string message;
    } cases[] = {
        {json::array(), "must be a JSON object"},
        {json::object(), "\"tables\" array"},
        {table(text5, rows({"123456"})), "row 0, column 'A': text longer than the column's size"},
        {table(text5, rows({"a", "b"})), "row 0: row has the wrong number of values"},
        {table({{{"name", "N"}, {"type", "integer"}}}, rows({40000})), "number out of range"},
        {table({{{"name", "D"}, {"type", "date"}}}, rows({"31/12/2024"})), "is not YYYY-MM-DD"},
        {table({{{"name", "C"}, {"type", "currency"}}}, rows({"1.23456"})),
         "more than four decimals"},
        {table({{{"name", "A"}, {"type", "long"}}, {{"name", "A"}, {"type", "long"}}},
               json::array()),
         "repeated column name"},
        {table({{{"name", "A"}, {"type", "long"}}}, json::array({json{{"B", 1}}})),
         "no column 'B'"},
        {json{{"password", "123456789012345678901"}, {"tables", json::array()}}, "longer than 20"},
    };
    for (const auto& c : cases) {
        try {
            // build is called without writing any file. Every case must throw DescriptionError;
            // any other exception type escapes the catch and fails the test.
            mdbwriter::build(c.description);
            ADD_FAILURE() << "accepted " << c.description.dump();
        } catch (const mdbwriter::DescriptionError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.description.dump();
        }
    }
}

TEST(MdbWriter, WideTableDefinitionSpansPages) {
    // Configuraciones has a hundred or so fields: its definition needs more than one page.
    TempDir dir;
    json columns = json::array(), row = json::array();
    // 150 text columns with long names make the table definition too large for a single page.
    for (int i = 0; i < 150; ++i) {
        columns.push_back(
            {{"name", "ConfiguracionNumero" + std::to_string(i)}, {"type", "text"}, {"size", 20}});
        row.push_back("v" + std::to_string(i));
    }
    std::string path = make_db(
        dir, {{"tables", {{{"name", "Configuraciones"}, {"columns", columns}, {"rows", {row}}}}}});
    auto db = open_db(path);
    auto rs = db->open_table("Configuraciones");
    // field_count returns an unsigned size, hence 150u.
    ASSERT_EQ(rs->field_count(), 150u);
    EXPECT_EQ(rs->field(149).name(), "ConfiguracionNumero149");
    EXPECT_EQ(rs->field(149).value(), Value(std::string("v149")));
    // Lookup by name ignores case: the lowercase name finds ConfiguracionNumero70.
    EXPECT_EQ(rs->field("configuracionnumero70").value(), Value(std::string("v70")));
}

}  // namespace
}  // namespace tktsrv
