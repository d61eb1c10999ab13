// The JavaScript face of the addon: one callback per function, the function
// table and the registration. Everything below the callbacks is plain C++.
#include <nan.h>
#include <node.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/utf.h"
#include "core/key_name.h"
#include "core/listing.h"
#include "core/readers.h"
#include "core/writers.h"
#include "platform/registry_use.h"

namespace {

using hivekit::WideChar;
using hivekit::WideString;

// Argument i as UTF-8 text, cut before its first NUL. False when the host's
// string conversion threw: the exception is left pending for the caller and the
// callback must end at once.
bool argumentText(const Nan::FunctionCallbackInfo<v8::Value>& info, int i, std::string* text) {
  v8::Local<v8::String> string;
  if (!Nan::To<v8::String>(info[i]).ToLocal(&string)) return false;
  const Nan::Utf8String utf8(string);
  const char* bytes = *utf8;
  *text = bytes == nullptr ? std::string() : std::string(bytes, std::strlen(bytes));
  return true;
}

// Argument i by ECMAScript ToInt32. False when the conversion threw: counting it
// as 0 would let a failed conversion overwrite a stored value.
bool argumentInt32(const Nan::FunctionCallbackInfo<v8::Value>& info, int i, std::int32_t* value) {
  return Nan::To<std::int32_t>(info[i]).To(value);
}

// The units of string, all length of them, written at units.
void writeUnits(v8::Local<v8::String> string, WideChar* units, std::size_t length) {
  auto* buffer = reinterpret_cast<std::uint16_t*>(units);
#if V8_MAJOR_VERSION > 13 || (V8_MAJOR_VERSION == 13 && V8_MINOR_VERSION >= 4)
  string->WriteV2(v8::Isolate::GetCurrent(), 0, static_cast<std::uint32_t>(length), buffer);
#else
  string->Write(v8::Isolate::GetCurrent(), buffer, 0, static_cast<int>(length),
                v8::String::NO_NULL_TERMINATION);
#endif
}

// A text argument as UTF-16, read from the JavaScript string as it is, with
// what the way through UTF-8 would give: cut before its first NUL, and U+FFFD
// for each unpaired surrogate. A short text stays on the stack.
class WideArgument {
 public:
  WideArgument() = default;
  WideArgument(const WideArgument&) = delete;
  WideArgument& operator=(const WideArgument&) = delete;

  // Reads argument i. False when the host's string conversion threw, as
  // argumentText.
  bool read(const Nan::FunctionCallbackInfo<v8::Value>& info, int i) {
    const v8::Local<v8::Value> value = info[i];
    v8::Local<v8::String> string;
    if (value->IsString()) {
      string = value.As<v8::String>();  // a string converts to itself: no context is needed
    } else if (!Nan::To<v8::String>(value).ToLocal(&string)) {
      return false;
    }
    const auto length = static_cast<std::size_t>(string->Length());
    if (length >= kStackUnits) {
      heap_.reset(new WideChar[length + 1]);
      units_ = heap_.get();
    }
    writeUnits(string, units_, length);
    std::size_t cut = 0;
    while (cut < length && units_[cut] != 0) ++cut;
    // A string that V8 holds as Latin-1 has no surrogates to look for.
    if (!string->IsOneByte()) hivekit::utf::replaceUnpairedSurrogates(units_, cut);
    units_[cut] = 0;
    length_ = cut;
    return true;
  }

  // NUL-terminated; the terminator is the only NUL.
  const WideChar* units() const { return units_; }
  WideString text() const { return WideString(units_, length_); }

 private:
  static constexpr std::size_t kStackUnits = 256;
  WideChar stack_[kStackUnits];
  std::unique_ptr<WideChar[]> heap_;
  WideChar* units_ = stack_;
  std::size_t length_ = 0;
};

// The arguments at positions 0 .. count-1, read in order.
template <std::size_t count>
bool wideArguments(const Nan::FunctionCallbackInfo<v8::Value>& info,
                   WideArgument (&arguments)[count]) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!arguments[i].read(info, static_cast<int>(i))) return false;
  }
  return true;
}

// Arguments 0 and 1 as UTF-16 and argument 2 as a 32-bit integer, in order.
bool pathNameAndInt32(const Nan::FunctionCallbackInfo<v8::Value>& info, WideArgument* path,
                      WideArgument* valueName, std::int32_t* number) {
  return path->read(info, 0) && valueName->read(info, 1) && argumentInt32(info, 2, number);
}

v8::Local<v8::Value> textResult(v8::Isolate* isolate, const std::string& text) {
  const int length = static_cast<int>(text.size());
  v8::MaybeLocal<v8::String> made;
  if (hivekit::utf::isAscii(text)) {
    // ASCII reads the same as Latin-1, which V8 copies without decoding.
    made = v8::String::NewFromOneByte(isolate, reinterpret_cast<const std::uint8_t*>(text.data()),
                                      v8::NewStringType::kNormal, length);
  } else {
    made = Nan::New<v8::String>(text.data(), length);
  }
  v8::Local<v8::String> string;
  if (!made.ToLocal(&string)) return Nan::EmptyString();
  return string;
}

// UTF-16 text as a string, as textResult(wideToUtf8(text)) would make it: each
// unpaired surrogate becomes U+FFFD, NUL units are kept.
v8::Local<v8::Value> wideResult(WideString text) {
  if (text.empty()) return Nan::EmptyString();
  hivekit::utf::replaceUnpairedSurrogates(&text[0], text.size());
  v8::Local<v8::String> string;
  if (!v8::String::NewFromTwoByte(v8::Isolate::GetCurrent(),
                                  reinterpret_cast<const std::uint16_t*>(text.data()),
                                  v8::NewStringType::kNormal, static_cast<int>(text.size()))
           .ToLocal(&string)) {
    return Nan::EmptyString();
  }
  return string;
}

// Handles to the elements of an array being made. V8 12 and later keep handles
// out of the C++ heap only in a LocalVector; before it, a plain vector holds them.
#if V8_MAJOR_VERSION >= 12
using Elements = v8::LocalVector<v8::Value>;
Elements makeElements(v8::Isolate* isolate) { return Elements(isolate); }
#else
using Elements = std::vector<v8::Local<v8::Value> >;
Elements makeElements(v8::Isolate*) { return Elements(); }
#endif

// The texts as an array of strings, made in one step from all of its elements:
// setting them one index at a time costs a property store each.
v8::Local<v8::Array> stringArray(v8::Isolate* isolate, const std::vector<std::string>& texts) {
  Elements elements = makeElements(isolate);
  elements.reserve(texts.size());
  for (const std::string& text : texts) elements.push_back(textResult(isolate, text));
  return v8::Array::New(isolate, elements.data(), elements.size());
}

NAN_METHOD(getString) {
  WideArgument arguments[3];  // path, value name, default text
  if (!wideArguments(info, arguments)) return;
  info.GetReturnValue().Set(wideResult(
      hivekit::lookupString(arguments[0].units(), arguments[1].units(), arguments[2].units())));
}

NAN_METHOD(getKeyValues) {
  std::string path;
  if (!argumentText(info, 0, &path)) return;
  std::vector<std::string> names;
  std::vector<std::string> data;
  hivekit::enumerateValues(path, &names, &data);
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Value> lists[2] = {stringArray(isolate, names), stringArray(isolate, data)};
  info.GetReturnValue().Set(v8::Array::New(isolate, lists, 2));
}

NAN_METHOD(getUInt32) {
  WideArgument path, valueName;
  std::int32_t defaultValue = 0;
  if (!pathNameAndInt32(info, &path, &valueName, &defaultValue)) return;
  const std::uint32_t value = hivekit::lookupUInt32(path.units(), valueName.units(),
                                                    static_cast<std::uint32_t>(defaultValue));
  // The unsigned result goes back as the signed 32-bit number with the same bits.
  std::int32_t signedValue = 0;
  if (!Nan::To<std::int32_t>(Nan::New<v8::Uint32>(value)).To(&signedValue)) return;
  info.GetReturnValue().Set(signedValue);
}

NAN_METHOD(setUInt32) {
  WideArgument path, valueName;
  std::int32_t value = 0;
  if (!pathNameAndInt32(info, &path, &valueName, &value)) return;
  info.GetReturnValue().Set(hivekit::storeUInt32(path.text(), valueName.text(), value));
}

NAN_METHOD(setString) {
  WideArgument arguments[3];  // path, value name, data
  if (!wideArguments(info, arguments)) return;
  info.GetReturnValue().Set(
      hivekit::storeString(arguments[0].text(), arguments[1].text(), arguments[2].text()));
}

NAN_METHOD(getRegistryKeyName) {
  std::string name;
  if (!argumentText(info, 0, &name)) return;
  info.GetReturnValue().Set(textResult(info.GetIsolate(), hivekit::derivedRegistryKeyName(name)));
}

NAN_METHOD(setBinaryValue) {
  WideArgument path, valueName;
  std::string data;  // stored as its UTF-8 bytes
  if (!path.read(info, 0) || !valueName.read(info, 1) || !argumentText(info, 2, &data)) return;
  info.GetReturnValue().Set(hivekit::storeBinaryValue(path.text(), valueName.text(), data));
}

NAN_METHOD(deleteKey) {
  WideArgument arguments[2];  // path, value name
  if (!wideArguments(info, arguments)) return;
  info.GetReturnValue().Set(hivekit::deleteValueAtPath(arguments[0].text(), arguments[1].text()));
}

struct ExportedFunction {
  const char* name;
  Nan::FunctionCallback callback;
};

// The order of this table is the order of the properties on exports.
constexpr ExportedFunction kFunctionTable[] = {
    {"getString", getString},           {"getKeyValues", getKeyValues},
    {"getUInt32", getUInt32},           {"setUInt32", setUInt32},
    {"setString", setString},           {"getRegistryKeyName", getRegistryKeyName},
    {"setBinaryValue", setBinaryValue}, {"deleteKey", deleteKey},
};

// Run by Node when the environment that loaded the addon ends: a worker that
// finishes, or the main thread at exit. The argument only makes each
// registration distinct, as Node requires of hooks added by several loads.
void endRegistryUse(void* registration) {
  delete static_cast<int*>(registration);
  hivekit::platform::endRegistryUse();
}

}  // namespace

NAN_MODULE_INIT(initRegistryModule) {
  for (const ExportedFunction& function : kFunctionTable) {
    Nan::Set(target, Nan::New(function.name).ToLocalChecked(),
             Nan::GetFunction(Nan::New<v8::FunctionTemplate>(function.callback)).ToLocalChecked());
  }
  hivekit::platform::beginRegistryUse();
  node::AddEnvironmentCleanupHook(v8::Isolate::GetCurrent(), endRegistryUse, new int(0));
}

// Worker-enabled: the addon keeps no state of its own between calls (the
// stand-in store's connection is the platform's, closed by the hook above once
// no environment uses it), so every context and worker thread may load it.
NAN_MODULE_WORKER_ENABLED(registry, initRegistryModule)
