// com_object.h - what every COM object of the codec shares: the count of
// live objects and locks DllCanUnloadNow reads, a reference count, and a
// holder for one reference to another object.
#ifndef XWD_WIC_COM_OBJECT_H
#define XWD_WIC_COM_OBJECT_H

#include <windows.h>
#include <objbase.h>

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

// IUnknown::QueryInterface for an object whose interfaces are `self` under
// each of `iids` (IUnknown included by the caller).
template <typename T>
HRESULT queryOne(T* self, REFIID riid, const IID* const* iids, size_t count, void** out) {
    if (!out) return E_POINTER;
    for (size_t i = 0; i < count; ++i) {
        if (IsEqualIID(riid, *iids[i])) {
            self->AddRef();
            *out = self;
            return S_OK;
        }
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

}  // namespace xwdwic

#endif  // XWD_WIC_COM_OBJECT_H
