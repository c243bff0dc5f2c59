/*
 * Keeps a message's fields as raw bytes. The typed Adds copy their value in through AddData and
 * the typed Finds read it back through FindData, which checks name, type and index first. Fields
 * stand in the order their names were first added and are found by linear search. AddData reuses
 * an existing field, so a name occurs at most once.
 */
#include "Message.h"

#include <cstdio>
#include <cstring>

BMessage::BMessage() : what(0) {}

BMessage::BMessage(uint32 what_) : what(what_) {}

// Memberwise copying is deep for the stored bytes, so a queued copy does not depend on the
// sender's message. A pointer field copies just the address.
BMessage::BMessage(const BMessage& other) = default;

BMessage& BMessage::operator=(const BMessage& other) = default;

BMessage::~BMessage() = default;

const BMessage::Field* BMessage::FindField(const char* name) const
{
	// Comparing a std::string with a null pointer is undefined, so null counts as not found.
	if (name == nullptr)
		return nullptr;
	for (const Field& field : fFields)
		if (field.name == name)
			return &field;
	return nullptr;
}

status_t BMessage::AddData(const char* name, type_code type, const void* data, size_t size)
{
	if (name == nullptr || name[0] == '\0')
		return B_BAD_VALUE;
	// The cast is sound because AddData itself is not const.
	Field* field = const_cast<Field*>(FindField(name));
	if (field == nullptr) {
		fFields.push_back(Field{name, type, {}});
		// Taken after push_back, which may move the whole array.
		field = &fFields.back();
	} else if (field->type != type) {
		// The first value fixes the field's type: AddInt32 and then AddFloat under one name fails
		// here and leaves the field as it was.
		return B_BAD_TYPE;
	}
	const uint8* bytes = static_cast<const uint8*>(data);
	// Each value has its own byte vector, so strings of different lengths can share a field.
	field->values.emplace_back(bytes, bytes + size);
	return B_OK;
}

// On success the caller gets a pointer into the message's own storage, good until the field is
// removed or the message is emptied, assigned to or destroyed. On failure neither output is
// written.
status_t BMessage::FindData(const char* name, type_code type, int32 index, const void** data,
	size_t* size) const
{
	const Field* field = FindField(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	if (type != B_ANY_TYPE && field->type != type)
		return B_BAD_TYPE;
	// With three values, indexes 0 to 2 pass and 3 gives B_BAD_INDEX.
	if (index < 0 || (size_t)index >= field->values.size())
		return B_BAD_INDEX;
	*data = field->values[(size_t)index].data();
	*size = field->values[(size_t)index].size();
	return B_OK;
}

// Defines an Add and Find pair for one scalar type; this Find reads the first value, index 0.
#define QUILLON_MESSAGE_SCALAR(Name, Type, Code)                                  \
	status_t BMessage::Add##Name(const char* name, Type value)                   \
	{                                                                            \
		return AddData(name, Code, &value, sizeof value);                        \
	}                                                                            \
	status_t BMessage::Find##Name(const char* name, Type* value) const           \
	{                                                                            \
		const void* data;                                                        \
		size_t size;                                                             \
		if (value == nullptr)                                                    \
			return B_BAD_VALUE;                                                  \
		status_t status = FindData(name, Code, 0, &data, &size);                 \
		if (status == B_OK)                                                      \
			std::memcpy(value, data, sizeof *value);                             \
		return status;                                                           \
	}

// Each code goes with one C++ type, so a matching code also means the stored bytes have the size
// that memcpy reads.
QUILLON_MESSAGE_SCALAR(Bool, bool, B_BOOL_TYPE)
QUILLON_MESSAGE_SCALAR(Int8, int8, B_INT8_TYPE)
QUILLON_MESSAGE_SCALAR(Int16, int16, B_INT16_TYPE)
QUILLON_MESSAGE_SCALAR(Int32, int32, B_INT32_TYPE)
QUILLON_MESSAGE_SCALAR(Int64, int64, B_INT64_TYPE)
QUILLON_MESSAGE_SCALAR(Float, float, B_FLOAT_TYPE)
#undef QUILLON_MESSAGE_SCALAR

status_t BMessage::FindBool(const char* name, int32 index, bool* value) const
{
	const void* data;
	size_t size;
	if (value == nullptr)
		return B_BAD_VALUE;
	status_t status = FindData(name, B_BOOL_TYPE, index, &data, &size);
	if (status == B_OK)
		std::memcpy(value, data, sizeof *value);
	return status;
}

status_t BMessage::FindInt32(const char* name, int32 index, int32* value) const
{
	const void* data;
	size_t size;
	if (value == nullptr)
		return B_BAD_VALUE;
	status_t status = FindData(name, B_INT32_TYPE, index, &data, &size);
	if (status == B_OK)
		std::memcpy(value, data, sizeof *value);
	return status;
}

status_t BMessage::AddString(const char* name, const char* value)
{
	if (value == nullptr)
		return B_BAD_VALUE;
	// The terminating zero is stored too, so FindString can return the bytes as a C string: "abc"
	// takes 4 bytes.
	return AddData(name, B_STRING_TYPE, value, std::strlen(value) + 1);
}

// Hands out the stored text without copying it. A handler that needs it after the dispatch must
// copy it, since the looper destroys the message afterwards.
status_t BMessage::FindString(const char* name, const char** value) const
{
	const void* data;
	size_t size;
	if (value == nullptr)
		return B_BAD_VALUE;
	status_t status = FindData(name, B_STRING_TYPE, 0, &data, &size);
	if (status == B_OK)
		*value = static_cast<const char*>(data);
	return status;
}

status_t BMessage::AddPointer(const char* name, const void* value)
{
	// Stores the address itself, hence &value; the message never owns or frees what it points to.
	return AddData(name, B_POINTER_TYPE, &value, sizeof value);
}

status_t BMessage::FindPointer(const char* name, void** value) const
{
	const void* data;
	size_t size;
	if (value == nullptr)
		return B_BAD_VALUE;
	status_t status = FindData(name, B_POINTER_TYPE, 0, &data, &size);
	if (status == B_OK)
		std::memcpy(value, data, sizeof *value);
	return status;
}

status_t BMessage::RemoveName(const char* name)
{
	if (name == nullptr)
		return B_BAD_VALUE;
	for (auto it = fFields.begin(); it != fFields.end(); ++it) {
		if (it->name == name) {
			// The erase invalidates the iterator, so the loop must end here; names being unique,
			// nothing is left to find.
			fFields.erase(it);
			return B_OK;
		}
	}
	return B_NAME_NOT_FOUND;
}

status_t BMessage::MakeEmpty()
{
	// The code in what is kept.
	fFields.clear();
	return B_OK;
}

bool BMessage::HasField(const char* name, type_code type) const
{
	const Field* field = FindField(name);
	return field != nullptr && (type == B_ANY_TYPE || field->type == type);
}

// Counts fields, not values: three int32 values under one name count once.
int32 BMessage::CountNames(type_code type) const
{
	int32 count = 0;
	for (const Field& field : fFields)
		if (type == B_ANY_TYPE || field.type == type)
			++count;
	return count;
}

status_t BMessage::GetInfo(const char* name, type_code* type, int32* count) const
{
	const Field* field = FindField(name);
	if (field == nullptr)
		return B_NAME_NOT_FOUND;
	// Either output may be null when the caller does not need it.
	if (type != nullptr)
		*type = field->type;
	if (count != nullptr)
		*count = (int32)field->values.size();
	return B_OK;
}

void BMessage::PrintToStream() const
{
	// The code prints as four characters, high byte first: 0x5F515251 gives _QRQ.
	std::printf("BMessage('%c%c%c%c') {\n", (char)(what >> 24), (char)(what >> 16),
		(char)(what >> 8), (char)what);
	for (const Field& field : fFields)
		std::printf("  %s: type '%c%c%c%c', %zu value(s)\n", field.name.c_str(),
			(char)(field.type >> 24), (char)(field.type >> 16), (char)(field.type >> 8),
			(char)field.type, field.values.size());
	std::printf("}\n");
}
