// Keeps the support library non-empty before any helper is added.
namespace marlune_test_support {
int placeholder = 0;
}
