// The shared method cases (prepended) on the plug-in, as a page of the test browser. A failed
// operation fails the call, which the page sees as a script exception.
(function () {
    var failed = runMethodCases(function (method, args) {
        try {
            return {value: callMethod(plugin, method, args)};
        } catch (e) {
            return {exception: e.message};
        }
    }, true, function (text) { print(text); });
    if (failed !== 0) {
        throw new Error(failed + " method cases differ");
    }
    done();
})();
