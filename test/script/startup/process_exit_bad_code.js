// A code that is not an integer is refused with a coded error.
// @stdout ERR_INVALID_ARG_TYPE
try {
  process.exit({});
} catch (error) {
  console.log(error.code);
}
