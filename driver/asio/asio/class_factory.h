// The class factory of the library's one COM class, and the table of classes it serves.
#pragma once

#include <atomic>

#include "driver/asio/asio/com_base.h"

namespace marlasio {

using CreateInstanceFunction = CUnknown* (*)(IUnknown* outer, HRESULT* result);
using InitRoutine = void (*)(BOOL loading, const CLSID* clsid);

// One servable class.
struct CFactoryTemplate {
    const wchar_t* name;
    const CLSID* clsid;
    CreateInstanceFunction createInstance;
    InitRoutine initRoutine;
    const void* setupData;
};

extern const CFactoryTemplate g_Templates[];
extern const int g_cTemplates;

class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* entry);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID id, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    const CFactoryTemplate* const template_;
    std::atomic<LONG> refCount_{0};
};

// The COM entry points' work (exported under their standard names by the library).
HRESULT GetClassObject(REFCLSID clsid, REFIID id, void** object);
// S_OK once no object or factory lives, no server lock is held and no thread of the library
// runs; else S_FALSE.
HRESULT CanUnloadNow();

}  // namespace marlasio
