// com_object.h - what every COM object of the codec shares: the count of
// live objects and locks DllCanUnloadNow reads, IUnknown, a holder for one
// reference to another object (also used by the test program), and the
// answers for what the codec does not have.
#ifndef XWD_WIC_COM_OBJECT_H
#define XWD_WIC_COM_OBJECT_H

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <initializer_list>
#include <new>

namespace xwdwic {

// Objects alive and IClassFactory::LockServer locks, for DllCanUnloadNow.
void moduleAddRef();
void moduleRelease();
bool moduleInUse();

// The reference count of one object; the module stays loaded while it lives.
class RefCount {
public:
    RefCount() { moduleAddRef(); }
    ~RefCount() { moduleRelease(); }
    RefCount(const RefCount&) = delete;
    RefCount& operator=(const RefCount&) = delete;
    ULONG add() { return static_cast<ULONG>(InterlockedIncrement(&count_)); }
    ULONG release() { return static_cast<ULONG>(InterlockedDecrement(&count_)); }

private:
    LONG count_ = 1;
};

// Holds one reference to a COM object and releases it.
template <typename T>
class Com {
public:
    Com() = default;
    explicit Com(T* p) : p_(p) {}  // takes over a reference
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }
    void reset(T* p = nullptr) {
        if (p_) p_->Release();
        p_ = p;
    }
    T** out() {
        reset();
        return &p_;
    }
    void** outVoid() { return reinterpret_cast<void**>(out()); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands the reference over.
    T* detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }

private:
    T* p_ = nullptr;
};

// IUnknown for an object of class Self that implements Interface and the
// interfaces it derives from, whose IIDs are `Iids` (IUnknown among them):
// the reference count, and the object deleted with its last reference.
template <class Self, class Interface, const IID*... Iids>
class ComObject : public Interface {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        for (const IID* iid : {Iids...}) {
            if (IsEqualIID(riid, *iid)) {
                AddRef();
                *out = static_cast<Interface*>(this);
                return S_OK;
            }
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add(); }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = refs_.release();
        if (left == 0) delete static_cast<Self*>(this);
        return left;
    }

protected:
    ComObject() = default;
    ~ComObject() = default;

private:
    RefCount refs_;
};

// A new object of class Self made with `args`, asked for `riid`: the class
// factories' CreateInstance and DllGetClassObject.
template <class Self, class... Args>
HRESULT createObject(REFIID riid, void** out, Args&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Self* made = new (std::nothrow) Self(static_cast<Args&&>(args)...);
    if (!made) return E_OUTOFMEMORY;
    const HRESULT status = made->QueryInterface(riid, out);
    made->Release();
    return status;
}

// WIC's imaging factory, made anew (a codec keeps none between calls).
inline HRESULT imagingFactory(IWICImagingFactory** factory) {
    return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                            reinterpret_cast<void**>(factory));
}

// WIC's component info of the registered class `clsid`, as interface
// `riid` (IWICBitmapDecoderInfo, IWICBitmapEncoderInfo).
inline HRESULT componentInfo(const CLSID& clsid, REFIID riid, void** info) {
    if (!info) return E_INVALIDARG;
    *info = nullptr;
    IWICImagingFactory* factory = nullptr;
    HRESULT status = imagingFactory(&factory);
    IWICComponentInfo* component = nullptr;
    if (SUCCEEDED(status)) status = factory->CreateComponentInfo(clsid, &component);
    if (SUCCEEDED(status)) status = component->QueryInterface(riid, info);
    if (component) component->Release();
    if (factory) factory->Release();
    return status;
}

// What a codec without metadata, colour profiles or thumbnails answers,
// for the decoder and its frame alike.
inline HRESULT noMetadataReader(IWICMetadataQueryReader** reader) {
    if (reader) *reader = nullptr;
    return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}
inline HRESULT noColorContexts(UINT* actual) {
    if (!actual) return E_INVALIDARG;
    *actual = 0;  // XWD files carry no colour profile
    return S_OK;
}
inline HRESULT noThumbnail(IWICBitmapSource** thumbnail) {
    if (thumbnail) *thumbnail = nullptr;
    return WINCODEC_ERR_CODECNOTHUMBNAIL;  // WIC scales the frame instead
}

}  // namespace xwdwic

#endif  // XWD_WIC_COM_OBJECT_H
