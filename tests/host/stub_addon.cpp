// A stand-in translator add-on for the host's tests: it lets a test decide
// what Translate returns and what it writes before it returns, which the
// real add-on cannot be made to do on purpose.
//
// Input "STUB" then 8 hex digits (a status) then any payload: Identify says
// B_OK; Translate writes the payload to the output and returns the status.
// Any other input: B_NO_TRANSLATOR from both.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <DataIO.h>
#include <Message.h>
#include <TranslatorAddOn.h>
#include <TranslationDefs.h>

B_TRANSLATOR_EXPORT const char translatorName[] = "Stub";
B_TRANSLATOR_EXPORT const char translatorInfo[] = "stub translator for tests";
B_TRANSLATOR_EXPORT const int32 translatorVersion = 7;
B_TRANSLATOR_EXPORT const translation_format inputFormats[] = {
	{'stub', 'bits', 0.5f, 0.5f, "application/x-stub", "Stub"}, {0, 0, 0, 0, "", ""}};
B_TRANSLATOR_EXPORT const translation_format outputFormats[] = {
	{'stub', 'bits', 0.5f, 0.5f, "application/x-stub", "Stub"}, {0, 0, 0, 0, "", ""}};

static bool read_stub(BPositionIO* in, status_t* status, std::string* payload)
{
	char head[12];
	if (in->ReadAt(0, head, sizeof head) != (ssize_t)sizeof head
		|| std::memcmp(head, "STUB", 4) != 0)
		return false;
	std::string digits(head + 4, 8);
	*status = (status_t)std::strtoul(digits.c_str(), nullptr, 16);
	char buffer[4096];
	off_t at = sizeof head;
	ssize_t n;
	while ((n = in->ReadAt(at, buffer, sizeof buffer)) > 0) {
		payload->append(buffer, (size_t)n);
		at += n;
	}
	return true;
}

B_TRANSLATOR_EXPORT status_t Identify(BPositionIO* in, const translation_format*, BMessage*,
	translator_info* info, uint32)
{
	status_t status;
	std::string payload;
	if (!read_stub(in, &status, &payload))
		return B_NO_TRANSLATOR;
	info->type = 'stub';
	info->group = 'bits';
	std::strcpy(info->name, "Stub");
	std::strcpy(info->MIME, "application/x-stub");
	return B_OK;
}

B_TRANSLATOR_EXPORT status_t Translate(BPositionIO* in, const translator_info*, BMessage*,
	uint32, BPositionIO* out)
{
	status_t status;
	std::string payload;
	if (!read_stub(in, &status, &payload))
		return B_NO_TRANSLATOR;
	out->Write(payload.data(), payload.size());
	return status;
}

B_TRANSLATOR_EXPORT status_t MakeConfig(BMessage*, BView**, BRect*)
{
	return B_ERROR;
}

#ifndef STUB_WITHOUT_GET_CONFIG_MESSAGE
B_TRANSLATOR_EXPORT status_t GetConfigMessage(BMessage*)
{
	return B_OK;
}
#endif
