// BMessage: a 32-bit code (`what`) and named, typed fields. A field holds
// one or more values of one type. A Find stores its value only when a field
// of that name and type is there, and leaves the place untouched otherwise.
#ifndef QUILLON_PLATFORM_MESSAGE_H
#define QUILLON_PLATFORM_MESSAGE_H

#include <string>
#include <vector>

#include "SupportDefs.h"

enum {
	B_ANY_TYPE = 'ANYT',
	B_BOOL_TYPE = 'BOOL',
	B_INT8_TYPE = 'BYTE',
	B_INT16_TYPE = 'SHRT',
	B_INT32_TYPE = 'LONG',
	B_INT64_TYPE = 'LLNG',
	B_FLOAT_TYPE = 'FLOT',
	B_STRING_TYPE = 'CSTR',
	B_POINTER_TYPE = 'PNTR',
	B_RAW_TYPE = 'RAWT',  // bytes with no meaning the message knows
};

class BMessage {
public:
	BMessage();
	explicit BMessage(uint32 what);
	BMessage(const BMessage& other);
	BMessage& operator=(const BMessage& other);
	~BMessage();

	uint32 what;

	status_t AddBool(const char* name, bool value);
	status_t AddInt8(const char* name, int8 value);
	status_t AddInt16(const char* name, int16 value);
	status_t AddInt32(const char* name, int32 value);
	status_t AddInt64(const char* name, int64 value);
	status_t AddFloat(const char* name, float value);
	status_t AddString(const char* name, const char* value);
	status_t AddPointer(const char* name, const void* value);
	// A value of `size` bytes under `type`. B_BAD_TYPE when the name holds
	// values of another type.
	status_t AddData(const char* name, type_code type, const void* data, size_t size);

	status_t FindBool(const char* name, bool* value) const;
	status_t FindBool(const char* name, int32 index, bool* value) const;
	status_t FindInt8(const char* name, int8* value) const;
	status_t FindInt16(const char* name, int16* value) const;
	status_t FindInt32(const char* name, int32* value) const;
	status_t FindInt32(const char* name, int32 index, int32* value) const;
	status_t FindInt64(const char* name, int64* value) const;
	status_t FindFloat(const char* name, float* value) const;
	status_t FindString(const char* name, const char** value) const;
	status_t FindPointer(const char* name, void** value) const;
	// The index-th value under the name, in place: valid until the message
	// changes. B_ANY_TYPE matches a field of any type.
	status_t FindData(const char* name, type_code type, int32 index, const void** data,
		size_t* size) const;

	// Removes every value under the name.
	status_t RemoveName(const char* name);
	status_t MakeEmpty();

	bool HasField(const char* name, type_code type = B_ANY_TYPE) const;
	int32 CountNames(type_code type = B_ANY_TYPE) const;
	status_t GetInfo(const char* name, type_code* type, int32* count) const;
	bool IsEmpty() const { return fFields.empty(); }

	void PrintToStream() const;

private:
	struct Field {
		std::string name;
		type_code type;
		std::vector<std::vector<uint8>> values;
	};

	const Field* FindField(const char* name) const;

	std::vector<Field> fFields;
};

#endif
