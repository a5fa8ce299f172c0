/* mingw-w64 12's uiautomationcore.h, and what of the Windows SDK's UI Automation declarations it
   lacks and the framework's accessibility code uses: ISelectionProvider2 (with its documented IID),
   two text attribute IDs and the caret position enumeration. */
#pragma once
#include_next <uiautomationcore.h>

// The interface is declared in the style of the header it completes.
// clang-format off

#ifdef __cplusplus
 #ifndef __ISelectionProvider2_INTERFACE_DEFINED__
  #define __ISelectionProvider2_INTERFACE_DEFINED__
MIDL_INTERFACE ("14f68475-ee1c-44f6-a869-d239381f0fe7")
ISelectionProvider2 : public ISelectionProvider
{
    virtual HRESULT STDMETHODCALLTYPE get_FirstSelectedItem (IRawElementProviderSimple** retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LastSelectedItem (IRawElementProviderSimple** retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentSelectedItem (IRawElementProviderSimple** retVal) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ItemCount (int* retVal) = 0;
};
__CRT_UUID_DECL (ISelectionProvider2, 0x14f68475, 0xee1c, 0x44f6, 0xa8, 0x69, 0xd2, 0x39, 0x38, 0x1f, 0x0f, 0xe7)
 #endif

 #ifndef UIA_IsReadOnlyAttributeId
  #define UIA_IsReadOnlyAttributeId 40015
 #endif
 #ifndef UIA_CaretPositionAttributeId
  #define UIA_CaretPositionAttributeId 40038
 #endif

 #ifndef __CaretPosition_DEFINED__
  #define __CaretPosition_DEFINED__
enum CaretPosition {
    CaretPosition_Unknown = 0,
    CaretPosition_EndOfLine = 1,
    CaretPosition_BeginningOfLine = 2
};
 #endif
#endif
// clang-format on
