// The library's standard COM entry points.
#include "driver/asio/asio/class_factory.h"
#include "driver/asio/asio/registration.h"

#if defined(_WIN32)
#define MARL_COM_EXPORT
#else
#define MARL_COM_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

MARL_COM_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID id,
                                                            void** object) {
    return marlasio::GetClassObject(clsid, id, object);
}

MARL_COM_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return marlasio::CanUnloadNow();
}

MARL_COM_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
    return marlasio::RegisterServer();
}

MARL_COM_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
    return marlasio::UnregisterServer();
}

}  // extern "C"
