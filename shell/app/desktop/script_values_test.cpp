/*
 * Checks that converting script values straight to JSON matches writing them with JSON.stringify
 * and parsing that text, and that excessive nesting or a cycle gives null. The tests evaluate
 * their snippets in the one script context the fixture holds for them.
 */
#include "shell/app/desktop/script_values.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include "base/wiping_resource.hpp"

namespace tainik {
namespace {

class ScriptValuesTest : public ::testing::Test {
 protected:
  ScriptValuesTest() : context_(jsc_context_new()) {}
  ~ScriptValuesTest() override { g_object_unref(context_); }

  // The caller owns the returned reference and must unref it. The length -1 tells JavaScriptCore
  // that the script is NUL-terminated.
  JSCValue* evaluate(const char* script) { return jsc_context_evaluate(context_, script, -1); }

  JSCContext* context_;
};

// What the page posts is plain data: the conversion gives what JSON.stringify and a JSON reader
// would, without the text in between.
TEST_F(ScriptValuesTest, PlainDataComesOutAsJsonWouldCarryIt) {
  for (const char* script : {
           "({method: 'vault.unlock', args: {password: 'Мастер-пароль 1'}})",
           "({method: 'item.save', args: {item: {t: 'login', title: 'Почта', tags: ['a', 'б'],"
           " fields: [{k: 'x', v: ''}], fav: true, n: null}}})",
           "({skipped: undefined, f() {}, whole: 42, neg: -7, zero: -0, half: 1.5,"
           " safe: 2 ** 53, huge: 1e21, nan: NaN, inf: -Infinity})",
           "[1, undefined, () => 1, 'т', [[]], {}]",
           "'a string'",
           "17",
           "null",
       }) {
    JSCValue* value = evaluate(script);
    JSCValue* writer = evaluate("JSON");
    // G_TYPE_NONE ends the variadic list of type and value pairs; without it the call would read
    // past its arguments.
    JSCValue* text =
        jsc_value_object_invoke_method(writer, "stringify", JSC_TYPE_VALUE, value, G_TYPE_NONE);
    g_object_unref(writer);
    char* json = jsc_value_to_string(text);
    EXPECT_EQ(jsonOfScriptValue(value), parseSecretJson(json).value()) << script;
    g_free(json);
    g_object_unref(text);
    g_object_unref(value);
  }
}

TEST_F(ScriptValuesTest, AValueTooDeepOrWithACycleIsRefused) {
  // The conversion gives up on a container at depth 32: the first snippet gets there with its 33rd
  // array, the second by following `self` round.
  for (const char* script : {
           "(() => { let v = 1; for (let i = 0; i < 100; i++) v = [v]; return v; })()",
           "(() => { const o = {}; o.self = o; return o; })()",
       }) {
    JSCValue* value = evaluate(script);
    EXPECT_TRUE(jsonOfScriptValue(value).is_null()) << script;
    g_object_unref(value);
  }
}

}  // namespace
}  // namespace tainik
