// The literal must evaluate, in a real JavaScript engine, to exactly the text it carries.
#include <string>

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include "platform/JsString.h"
#include "platform/gtk/Relay.h"

namespace veluna::platform {
namespace {

// One engine for the whole run, never released: tearing a JavaScript VM down calls back
// into the test binary's own (sanitizer-instrumented) copy of library code.
JSCContext* engine() {
  static JSCContext* ctx = jsc_context_new();
  return ctx;
}

// True when the literal evaluates to exactly `text` (NUL bytes included), as the
// reference JSON encoder's literal does.
bool sameString(const std::string& literal, const std::string& text);

std::string evaluate(JSCContext* ctx, const std::string& script) {
  JSCValue* v = jsc_context_evaluate(ctx, script.c_str(), static_cast<gssize>(script.size()));
  JSCException* ex = jsc_context_get_exception(ctx);
  std::string out;
  if (ex) {
    out = std::string("EXCEPTION: ") + jsc_exception_get_message(ex);
    jsc_context_clear_exception(ctx);
  } else {
    gchar* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  g_object_unref(v);
  return out;
}

bool sameString(const std::string& literal, const std::string& text) {
  return evaluate(engine(), "(" + literal + ") === (" + nlohmann::json(text).dump() + ")") == "true";
}

TEST(JsStringLiteral, EvaluatesToTheSameText) {
  const std::string texts[] = {
      "",
      "plain",
      R"({"id":1,"cmd":"plugin:log|log","args":{"message":"a \"quoted\" \\ back"}})",
      "line\nfeed\rreturn\ttab",
      "sep\u2028arator\u2029s",
      "</script><script>alert(1)</script><!-- -->",
      "'single' `back` ${x}",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f controls",
      "ümlaut € 𝄞",
  };
  for (const auto& t : texts) EXPECT_TRUE(sameString(jsStringLiteral(t), t)) << t;
}

TEST(JsStringLiteral, LeavesNoTerminatorOrMarkupInTheSource) {
  const std::string lit = jsStringLiteral("a\u2028b\u2029c\n</script><!--");
  EXPECT_EQ(lit.find("\xe2\x80\xa8"), std::string::npos);
  EXPECT_EQ(lit.find("\xe2\x80\xa9"), std::string::npos);
  EXPECT_EQ(lit.find('\n'), std::string::npos);
  EXPECT_EQ(lit.find('<'), std::string::npos);
}

TEST(JsStringLiteral, MalformedUtf8BecomesReplacementCharacters) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\xff" "b", "a\uFFFD" "b"},
      {"\xc3", "\uFFFD"},                     // cut short
      {"\xc0\xaf", "\uFFFD\uFFFD"},           // overlong "/"
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // a surrogate
  };
  for (const auto& c : cases) EXPECT_TRUE(sameString(jsStringLiteral(c.in), c.out)) << c.in;
}

TEST(Relay, DeliverScriptDispatchesTheTextAsTheEventDetail) {
  JSCContext* ctx = engine();
  // A minimal document: enough to see what the page's listener would receive.
  evaluate(ctx, R"(
    var got = [];
    function CustomEvent(type, init) { this.type = type; this.detail = init.detail; }
    var document = { dispatchEvent(e) { got.push(e.type + '=' + e.detail); } };
  )");
  const std::string text = "{\"event\":\"log://log\",\"payload\":{\"message\":\"x\u2028</script>\"}}";
  evaluate(ctx, gtk::deliverScript(text));
  EXPECT_EQ(evaluate(ctx, "got.join('|')"), std::string("veluna:message=") + text);
}

}  // namespace
}  // namespace veluna::platform
