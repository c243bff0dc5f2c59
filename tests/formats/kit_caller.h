// The add-on as a Kit application drives it: Quillon.so loaded by path,
// Identify and Translate called through the resolved pointers, over memory
// streams.
#ifndef QUILLON_TESTS_KIT_CALLER_H
#define QUILLON_TESTS_KIT_CALLER_H

#include <gtest/gtest.h>

#include <DataIO.h>
#include <Message.h>
#include <TranslatorAddOn.h>
#include <TranslatorFormats.h>

#include "loaded_addon.h"
#include "test_support.h"

// Resolves the add-on's entry points before each test and lets the test translate either between
// its own streams or from bytes to bytes, where the second form wraps the first.
const uint32 kKitBits = 'bits', kKitRas = 'ras ';

struct KitResult {
	status_t status;
	Bytes out;
};

class KitCaller : public ::testing::Test {
protected:
	void SetUp() override
	{
		// A fatal failure here keeps the test body from running, so translate is not reached with
		// a null pointer.
		ASSERT_TRUE(fAddon.loaded()) << fAddon.error();
		fIdentify = fAddon.identify();
		fTranslate = reinterpret_cast<translator_translate_func>(fAddon.symbol("Translate"));
		ASSERT_NE(fIdentify, nullptr);
		ASSERT_NE(fTranslate, nullptr);
	}

	status_t translate(BPositionIO* in, uint32 type, BMessage* extension, BPositionIO* out)
	{
		return fTranslate(in, nullptr, extension, type, out);
	}

	KitResult translate(const Bytes& input, uint32 type, BMessage* extension = nullptr)
	{
		BMemoryIO in(static_cast<const void*>(input.data()), input.size());
		BMallocIO out;
		status_t status = translate(&in, type, extension, &out);
		// The output is collected on failure too, so a test can check that a refusal wrote
		// nothing.
		return {status, contents_of(out)};
	}

	LoadedAddon fAddon;
	translator_identify_func fIdentify = nullptr;
	translator_translate_func fTranslate = nullptr;
};

#endif
