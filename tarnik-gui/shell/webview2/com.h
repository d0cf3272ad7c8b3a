#pragma once
// COM pieces the WebView2 shell (and its stand-in runtime) are made of:
// reference-counted objects, event handlers from lambdas, a stream over bytes
// in memory, and the wide strings the runtime hands out.

// windows.h as the rest of the Windows code includes it, then COM's own.
#include "support/platform/util-win32.h"
// After windows.h:
#include <objidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "WebView2.h"

namespace shell::webview2 {

using Microsoft::WRL::ComPtr;

/// An HRESULT as the runtime's documentation writes it: "0x80070002".
inline std::string HexCode(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
  return text;
}

/// IUnknown for an object implementing `I`, answering for IUnknown and
/// `Iids` (the interfaces `I` derives from, and `I`'s own); deleted with its
/// last reference.
template <class I, const IID*... Iids>
class Unknown : public I {
 public:
  virtual ~Unknown() = default;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || (IsEqualIID(iid, *Iids) || ...)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

/// A handler interface `I` whose Invoke(Args...) runs a function.
template <class I, const IID* Iid, class... Args>
class Handler final : public Unknown<I, Iid> {
 public:
  explicit Handler(std::function<HRESULT(Args...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

 private:
  std::function<HRESULT(Args...)> fn_;
};

/// A new handler of type H, owned by the returned pointer.
template <class H, class F>
ComPtr<H> Make(F fn) {
  ComPtr<H> p;
  p.Attach(new H(std::move(fn)));
  return p;
}

using EnvironmentCreated =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCreated =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using ScriptAdded = Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptRun = Handler<ICoreWebView2ExecuteScriptCompletedHandler, &IID_ICoreWebView2ExecuteScriptCompletedHandler,
                          HRESULT, LPCWSTR>;
using ResourceRequested =
    Handler<ICoreWebView2WebResourceRequestedEventHandler, &IID_ICoreWebView2WebResourceRequestedEventHandler,
            ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived =
    Handler<ICoreWebView2WebMessageReceivedEventHandler, &IID_ICoreWebView2WebMessageReceivedEventHandler,
            ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationCompleted =
    Handler<ICoreWebView2NavigationCompletedEventHandler, &IID_ICoreWebView2NavigationCompletedEventHandler,
            ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*>;
using ProcessFailed = Handler<ICoreWebView2ProcessFailedEventHandler, &IID_ICoreWebView2ProcessFailedEventHandler,
                              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using PreviewCaptured =
    Handler<ICoreWebView2CapturePreviewCompletedHandler, &IID_ICoreWebView2CapturePreviewCompletedHandler, HRESULT>;

/// A string the runtime allocated, freed with CoTaskMemFree on every way out.
class CoString {
 public:
  CoString() = default;
  ~CoString() { CoTaskMemFree(p_); }
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  LPWSTR* Out() { return &p_; }
  std::wstring_view View() const { return p_ ? std::wstring_view(p_) : std::wstring_view(); }

 private:
  LPWSTR p_ = nullptr;
};

/// An IStream over bytes in memory: what a response's body is read from and
/// what a picture of the page is written to.
class MemoryStream final : public Unknown<IStream, &IID_ISequentialStream, &IID_IStream> {
 public:
  explicit MemoryStream(std::string bytes = {}) : bytes_(std::move(bytes)) {}
  const std::string& Bytes() const { return bytes_; }

  HRESULT STDMETHODCALLTYPE Read(void* into, ULONG size, ULONG* read) override {
    std::size_t n = std::min<std::size_t>(size, bytes_.size() - std::min(at_, bytes_.size()));
    if (n > 0) std::memcpy(into, bytes_.data() + at_, n);
    at_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void* from, ULONG size, ULONG* written) override {
    if (at_ + size > bytes_.size()) bytes_.resize(at_ + size);
    std::memcpy(bytes_.data() + at_, from, size);
    at_ += size;
    if (written) *written = size;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
    long long base = origin == STREAM_SEEK_SET   ? 0
                     : origin == STREAM_SEEK_CUR ? static_cast<long long>(at_)
                                                 : static_cast<long long>(bytes_.size());
    long long to = base + move.QuadPart;
    if (to < 0) return STG_E_INVALIDFUNCTION;
    at_ = static_cast<std::size_t>(to);
    if (now) now->QuadPart = at_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    bytes_.resize(static_cast<std::size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD) override {
    if (!st) return E_POINTER;
    *st = {};
    st->type = STGTY_STREAM;
    st->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

}  // namespace shell::webview2
