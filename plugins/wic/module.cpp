// The DLL's COM entry points: the class factory of the decoder and the
// encoder, and whether the DLL may be unloaded. Registration is in
// registration.cpp.
#include "codec_ids.h"
#include "com_object.h"
#include "decoder.h"
#include "encoder.h"
#include "registration.h"

#include <windows.h>
#include <objbase.h>

#include <new>

namespace xwdwic {

namespace {

// Raised and lowered by moduleAddRef and moduleRelease with interlocked calls, since COM may
// create and release objects on several threads at once. DllCanUnloadNow agrees to an unload when
// it is zero.
LONG liveObjects = 0;
// Set by DllMain at process attach. registerCodec needs this handle to ask for the path of the DLL
// rather than that of the program hosting it.
HMODULE thisModule = nullptr;

using Create = HRESULT (*)(REFIID, void**);

class ClassFactory final : public ComObject<ClassFactory, IClassFactory, &IID_IUnknown, &IID_IClassFactory> {
public:
    explicit ClassFactory(Create create) : create_(create) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(riid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        // A lock counts like a live object, so the DLL stays loaded for a client that holds no
        // object; each TRUE must be paired with a FALSE.
        if (lock)
            moduleAddRef();
        else
            moduleRelease();
        return S_OK;
    }

private:
    Create create_;
};

}  // namespace

void moduleAddRef() { InterlockedIncrement(&liveObjects); }
void moduleRelease() { InterlockedDecrement(&liveObjects); }
// Exchanging 0 for 0 leaves the count as it is, which makes this an atomic read.
bool moduleInUse() { return InterlockedCompareExchange(&liveObjects, 0, 0) != 0; }
HMODULE codecModule() { return thisModule; }

}  // namespace xwdwic

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        xwdwic::thisModule = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    xwdwic::Create create = nullptr;
    if (IsEqualCLSID(clsid, xwdwic::kDecoderClsid))
        create = xwdwic::createDecoder;
    else if (IsEqualCLSID(clsid, xwdwic::kEncoderClsid))
        create = xwdwic::createEncoder;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    // One factory class serves both codecs; the create function passed here decides what
    // CreateInstance makes.
    return xwdwic::createObject<xwdwic::ClassFactory>(riid, out, create);
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return xwdwic::moduleInUse() ? S_FALSE : S_OK; }

HRESULT STDAPICALLTYPE DllRegisterServer() { return xwdwic::registerCodec(xwdwic::codecModule()); }

HRESULT STDAPICALLTYPE DllUnregisterServer() { return xwdwic::unregisterCodec(); }

}  // extern "C"
