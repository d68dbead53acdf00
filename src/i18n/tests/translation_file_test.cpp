/*
 * Tests that load_translations_from_file merges a JSON object of key-to-text pairs into a
 * language's table, and that it rejects the whole file on any problem. SetUp gives each test a
 * fresh temporary folder and selects "en". TearDown selects "en" again and deletes the folder, so
 * no test leaks a language or files into the next. A rejected file must throw
 * TranslationFileError, and its message must name both the path and the problem.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <i18n/i18n.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class TranslationFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "i18n_test_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer. It
        // returns nullptr on failure, and the ASSERT then stops the test before dir_ is used.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        i18n::set_language("en");
    }
    void TearDown() override {
        i18n::set_language("en");
        fs::remove_all(dir_);
    }

    std::string write(const std::string& name, const std::string& bytes) {
        const fs::path path = dir_ / name;
        // Binary mode writes the bytes exactly as given. The temporary stream is flushed and
        // closed at the end of this statement, before the loader reads the file.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    fs::path dir_;
};

TEST_F(TranslationFileTest, MergesAValidFile) {
    const std::string path = write("ok.json", "\xEF\xBB\xBF{\"test.greeting\": \"Hei \\u00e4\", \"batch.cancel\": "
                                              "\"Peruuta nyt\", \"test.greeting\": \"Hei \xC3\xA4!\"}");
    i18n::load_translations_from_file("fi", path);
    i18n::set_language("fi");
    EXPECT_EQ(i18n::t("test.greeting"), "Hei \xC3\xA4!");  // the later duplicate wins
    EXPECT_EQ(i18n::t("batch.cancel"), "Peruuta nyt");
    EXPECT_EQ(i18n::t("batch.clear"), "Tyhjennä");  // untouched

    // An empty object creates an (empty) table that can be selected.
    i18n::load_translations_from_file("yy", write("empty.json", "{}"));
    i18n::set_language("yy");
    EXPECT_EQ(i18n::get_language(), "yy");
    // The "yy" table is empty, so this lookup falls back to the English text.
    EXPECT_EQ(i18n::t("batch.clear"), "Clear");
}

TEST_F(TranslationFileTest, RejectsTheWholeFileOnAnyProblem) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;
    };
    // Each file starts with a valid member that must not be merged.
    const Case cases[] = {
        {"truncated", R"({"ok.key": "v", "b": )", "not valid JSON"},
        {"trailing", R"({"ok.key": "v"} x)", "not valid JSON"},
        {"bad_utf8", "{\"ok.key\": \"v\", \"b\": \"\xFF\"}", "not valid JSON"},
        {"empty", "", "not valid JSON"},
        {"array", R"(["ok.key", "v"])", "top level is not a JSON object"},
        {"string", R"("ok.key")", "top level is not a JSON object"},
        {"number", R"({"ok.key": "v", "b": 1})", "value of \"b\" is not a text"},
        {"null", R"({"ok.key": "v", "b": null})", "value of \"b\" is not a text"},
        {"bool", R"({"ok.key": "v", "b": true})", "value of \"b\" is not a text"},
        {"nested", R"({"ok.key": "v", "b": {"c": "d"}})", "value of \"b\" is not a text"},
        {"list", R"({"ok.key": "v", "b": ["d"]})", "value of \"b\" is not a text"},
    };
    // Each case gets its own file name, so no case reads a file left over from another.
    for (const Case& c : cases) {
        const std::string path = write(std::string(c.name) + ".json", c.bytes);
        try {
            i18n::load_translations_from_file("zz", path);
            // Reached only when the loader did not throw.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const i18n::TranslationFileError& e) {
            EXPECT_THAT(e.what(), HasSubstr(path)) << c.name;
            EXPECT_THAT(e.what(), HasSubstr(c.problem)) << c.name;
        }
        // Nothing was merged: "zz" still has no table, so selecting it gives English.
        i18n::set_language("zz");
        EXPECT_EQ(i18n::get_language(), "en") << c.name;
    }
}

TEST_F(TranslationFileTest, ReportsFilesThatCannotBeRead) {
    const std::string missing = (dir_ / "missing.json").string();
    const std::string fifo = (dir_ / "fifo.json").string();
    // mkfifo creates a named pipe with owner read and write permission, and returns 0 on success.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* problem;
    };
    const Case cases[] = {
        {missing, "cannot open translation file"},
        {dir_.string(), "not a regular file"},
        {fifo, "not a regular file"},  // would block forever if opened for a plain read
    };
    for (const Case& c : cases) {
        try {
            i18n::load_translations_from_file("zz", c.path);
            ADD_FAILURE() << c.path << ": accepted";
        } catch (const i18n::TranslationFileError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.path));
            EXPECT_THAT(e.what(), HasSubstr(c.problem));
        }
    }
}

}  // namespace
